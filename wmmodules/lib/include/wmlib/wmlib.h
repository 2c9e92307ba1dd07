#pragma once
// Everything of the module library.
#include "wmlib/module.h"
#include "wmlib/picture.h"
#include "wmlib/shade.h"
#include "wmlib/support.h"
#include "wmlib/tokens.h"
