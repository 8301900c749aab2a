#pragma once

#include "core/engine/High.h"
