// The entry of the test programs: the host made ready, then every test; a case that skips is
// named with its reason even when only failures are printed.
#include <gtest/gtest.h>

#include <cstdio>

#include "support.h"

namespace {

// Prints each skipped case and why, which --gtest_brief leaves out.
class skip_reporter : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override {
        if (!test.result()->Skipped())
            return;
        std::string why;
        for (int i = 0; i < test.result()->total_part_count(); ++i)
            why += test.result()->GetTestPartResult(i).message();
        std::printf("[  SKIPPED ] %s.%s: %s\n", test.test_suite_name(), test.name(), why.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    prepare_test_host();
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(brief))
        testing::UnitTest::GetInstance()->listeners().Append(new skip_reporter);
    return RUN_ALL_TESTS();
}
