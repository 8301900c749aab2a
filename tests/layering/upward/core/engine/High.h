#pragma once

#include "core/platform/Settled.h"
