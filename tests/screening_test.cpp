// File-type screening end to end, with answers piped to the prompt.
#include <gtest/gtest.h>

#include "support.h"

namespace {
TEST(screening, placeholder) {}
}  // namespace
