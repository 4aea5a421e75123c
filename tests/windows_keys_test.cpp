// Windows console keys as DOS keys, on every host.
#include <gtest/gtest.h>

#include <vector>

#include "dos/windows_keys.h"
#include "support.h"

namespace {

// Checks how a console key event becomes the codes a DOS program reads, and how many presses its
// repeat count stands for. Each row carries an input and its expected result; the test bodies pass
// the input to dos_key_of or presses_of and compare. The rows share no state, so they can run in
// any order.
struct key_case {
    const char* name;
    // The rows fill this by position: virtual key, scan code, character, then the shift, control
    // and alt flags.
    console_key key;
    std::vector<int> codes;  // what the DOS program reads
};

// GoogleTest finds this by the row's type, so it must stay in the same namespace; without it a
// failure would print the row's raw bytes.
void PrintTo(const key_case& row, std::ostream* out) {
    *out << row.name;
}

class windows_key_test : public testing::TestWithParam<key_case> {};

TEST_P(windows_key_test, gives_the_dos_key) {
    dos_key key = dos_key_of(GetParam().key);
    // Only the first count codes are compared, so a missing or extra code fails, and shift alone
    // must give a count of 0.
    EXPECT_EQ(std::vector<int>(key.codes, key.codes + key.count), GetParam().codes);
}

// Virtual key codes and scan codes of a US keyboard.
constexpr unsigned Y_KEY = 0x59, Y_SCAN = 0x15, UP_KEY = 0x26, UP_SCAN = 0x48, F1_KEY = 0x70, F10_KEY = 0x79;
constexpr unsigned F12_KEY = 0x7B, ESCAPE_KEY = 0x1B, ESCAPE_SCAN = 0x01, SHIFT_KEY = 0x10, Q_KEY = 0x51;

// A key without a character gives 0 and then a second code: F1 gives 0, 59, but 84 with shift and
// 104 with alt. Alt with Y gives 0 and its scan code 0x15, while control and alt together with '@'
// give the character itself.
INSTANTIATE_TEST_SUITE_P(
    keys, windows_key_test,
    testing::Values(key_case{"letter", {Y_KEY, Y_SCAN, 'y', false, false, false}, {'y'}},
                    key_case{"capital", {Y_KEY, Y_SCAN, 'Y', true, false, false}, {'Y'}},
                    key_case{"escape_with_no_character", {ESCAPE_KEY, ESCAPE_SCAN, 0, false, false, false}, {27}},
                    key_case{"escape_with_its_character", {ESCAPE_KEY, ESCAPE_SCAN, 27, false, false, false}, {27}},
                    key_case{"alt_y_is_no_yes", {Y_KEY, Y_SCAN, 'y', false, false, true}, {0, 0x15}},
                    key_case{"altgr_types", {Q_KEY, 0x10, '@', false, true, true}, {'@'}},
                    key_case{"up", {UP_KEY, UP_SCAN, 0, false, false, false}, {0, 72}},
                    key_case{"f1", {F1_KEY, 0x3B, 0, false, false, false}, {0, 59}},
                    key_case{"shift_f1", {F1_KEY, 0x3B, 0, true, false, false}, {0, 84}},
                    key_case{"ctrl_f10", {F10_KEY, 0x44, 0, false, true, false}, {0, 103}},
                    key_case{"alt_f1", {F1_KEY, 0x3B, 0, false, false, true}, {0, 104}},
                    key_case{"f12", {F12_KEY, 0x58, 0, false, false, false}, {0, 134}},
                    key_case{"alt_f12", {F12_KEY, 0x58, 0, false, false, true}, {0, 140}},
                    key_case{"shift_alone", {SHIFT_KEY, 0x2A, 0, true, false, false}, {}},
                    key_case{"latin_character", {0, 0, 0xE9, false, false, false}, {0xE9}},
                    key_case{"character_beyond_the_code_page", {0, 0, 0x20AC, false, false, false}, {255}}),
    row_name());

// A key event stands for as many presses as its repeat count says, and for one at least.
struct repeat_case {
    const char* name;
    unsigned repeat_count;
    unsigned presses;
};

void PrintTo(const repeat_case& row, std::ostream* out) {
    *out << row.name;
}

class key_repeat_test : public testing::TestWithParam<repeat_case> {};

TEST_P(key_repeat_test, counts_the_presses) {
    EXPECT_EQ(presses_of(GetParam().repeat_count), GetParam().presses);
}

// A count of 0 still gives 1 press, so the key is not lost; 3 gives 3.
INSTANTIATE_TEST_SUITE_P(counts, key_repeat_test,
                         testing::Values(repeat_case{"none_given", 0, 1}, repeat_case{"one", 1, 1},
                                         repeat_case{"held_down", 3, 3}),
                         row_name());

}  // namespace
