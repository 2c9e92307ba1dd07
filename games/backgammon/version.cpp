/*
 * Defines the program's version line as a single constant string.
 */
#include "backgammon.h"

namespace bg {

const char* const version_line = "Last updated on Friday, October 10, 1997.";

} // namespace bg
