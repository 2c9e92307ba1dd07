#include <gtest/gtest.h>
#include "backgammon.h"
TEST(Placeholder, Builds) { SUCCEED(); }
