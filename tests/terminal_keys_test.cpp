// Terminal key sequences as DOS extended keys, on every host: the rule apart from the terminal.
#include <gtest/gtest.h>

#include <string>

#include "dos/terminal_keys.h"
#include "support.h"

namespace {

// What follows the Escape, handed out a byte at a time; -1 once it is all read.
std::string pending;
size_t next = 0;

int next_pending_byte(int) {
    return next < pending.size() ? static_cast<unsigned char>(pending[next++]) : -1;
}

struct sequence_case {
    const char* name;
    std::string after_escape;
    int scan_code;  // -1 for a lone Escape, 0 for a sequence that is no known key
};

void PrintTo(const sequence_case& row, std::ostream* out) {
    *out << row.name;
}

class escape_sequence_test : public testing::TestWithParam<sequence_case> {};

TEST_P(escape_sequence_test, gives_the_scan_code) {
    pending = GetParam().after_escape;
    next = 0;
    EXPECT_EQ(read_escape_sequence(next_pending_byte, 0), GetParam().scan_code);
}

INSTANTIATE_TEST_SUITE_P(sequences, escape_sequence_test,
                         testing::Values(sequence_case{"lone_escape", "", -1}, sequence_case{"up", "[A", 72},
                                         sequence_case{"f1_application_mode", "OP", 59},
                                         sequence_case{"delete_numbered", "[3~", 83},
                                         sequence_case{"f12_with_a_modifier", "[24;5~", 134},
                                         // Digits past any key's number count no further, however many.
                                         sequence_case{"number_past_any_key", "[99999999999~", 0},
                                         sequence_case{"digits_past_a_32_bit_count", "[4294967298~", 0},
                                         sequence_case{"unknown_final", "[x", 0}),
                         row_name());

}  // namespace
