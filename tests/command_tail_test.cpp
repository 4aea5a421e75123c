// Splitting a command tail into arguments: separators, quoted stretches and escaped quotes.
#include <gtest/gtest.h>

#include <cstring>

#include "dos/command_tail.h"
#include "support.h"

namespace {

// Runs split_command_tail over a table of command tails and compares the arguments it gives, in
// order, with those expected. Each row becomes one test, which sizes the two output buffers from
// the length of its tail, makes the call and reads the arguments back through the start pointers.
struct tail_case {
    const char* name;
    const char* tail;
    std::vector<std::string> arguments;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// tail_case; failures then show the row's name.
void PrintTo(const tail_case& row, std::ostream* out) {
    *out << row.name;
}

class command_tail_test : public testing::TestWithParam<tail_case> {};

TEST_P(command_tail_test, gives_the_arguments) {
    const char* tail = GetParam().tail;
    // One byte more than the tail is enough: a"b c"d has 7 characters, and a, b c and d with their
    // ends fill exactly 8. The filler is not zero, so an argument left without its end doesn't
    // pass by luck.
    std::vector<char> text(std::strlen(tail) + 1, '\x7f');
    std::vector<char*> starts(most_arguments(std::strlen(tail)));
    size_t count = split_command_tail(tail, text.data(), starts.data());
    // Only the first count pointers are read, each up to its null.
    EXPECT_EQ(std::vector<std::string>(starts.begin(), starts.begin() + count), GetParam().arguments);
}

// In the last row the tail holds two backslashes before a quote: the first stands and the second
// escapes the quote, so no stretch opens and the blank still splits.
INSTANTIATE_TEST_SUITE_P(tails, command_tail_test,
                         testing::Values(tail_case{"empty", "", {}}, tail_case{"only_blanks", " \t  ", {}},
                                         tail_case{"one_name", "NOTES.TXT", {"NOTES.TXT"}},
                                         tail_case{"runs_of_blanks_and_tabs", "  a \t b\t", {"a", "b"}},
                                         tail_case{"quoted_name", "\"my notes.txt\"", {"my notes.txt"}},
                                         tail_case{"blank_after_closing_quote", "\"NOTES.TXT\" ", {"NOTES.TXT"}},
                                         tail_case{"quotes_in_the_middle_split", "a\"b c\"d", {"a", "b c", "d"}},
                                         tail_case{"empty_quotes_give_nothing", "\"\"", {}},
                                         tail_case{"empty_quotes_between", "a\"\"b", {"a", "b"}},
                                         tail_case{"quoted_blank_is_an_argument", "\" \"", {" "}},
                                         tail_case{"quoted_tab_kept", "\"a\tb\"", {"a\tb"}},
                                         tail_case{
                                             "unclosed_quote_runs_to_end", "x \"open to end", {"x", "open to end"}},
                                         tail_case{"escaped_quote_outside", "say\\\"hi", {"say\"hi"}},
                                         tail_case{"escaped_quote_inside", "\"a \\\" b\"", {"a \" b"}},
                                         tail_case{"other_backslashes_stand", "C:\\SRC\\MAIN.C", {"C:\\SRC\\MAIN.C"}},
                                         tail_case{"backslash_before_escape", "a\\\\\"b c", {"a\\\"b", "c"}}),
                         row_name());

}  // namespace
