#pragma once

#include "core/runtime/Low.h"
#include "core/engine/High.h"
