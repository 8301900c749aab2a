#pragma once

#include "core/engine/High.h"
#include "ui/Screen.h"
