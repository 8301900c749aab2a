#pragma once

#include "web/View.h"
