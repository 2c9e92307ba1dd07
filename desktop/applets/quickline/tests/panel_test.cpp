// placeholder
#include <gtest/gtest.h>
TEST(QuicklinePanel, Placeholder) { GTEST_SKIP() << "not written yet"; }
