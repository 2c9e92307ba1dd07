#pragma once
// Everything a display program of the framework calls.
#include "ssframework/colors.h"
#include "ssframework/display.h"
#include "ssframework/erase.h"
#include "ssframework/grab.h"
#include "ssframework/random.h"
#include "ssframework/resources.h"
#include "ssframework/spline.h"
#include "ssframework/visual.h"
