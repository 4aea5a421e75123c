// The entry of the test programs: the host made ready, then every test.
#include <gtest/gtest.h>

#include "support.h"

int main(int argc, char** argv) {
    prepare_test_host();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
