#include <gtest/gtest.h>
TEST(WindowsServices, Placeholder) {}
