// The tab expansion filter over text streams: tab stops, owed blanks and line ends.
#include <gtest/gtest.h>

#include "filter/expand_tabs.h"
#include "scan_paths.h"
#include "stream_files.h"

namespace {

// Each row pairs a text with what the filter must make of it, and the parameterized test runs
// every row through both forms of the filter at several buffer sizes. The texts pass through real
// streams in a scratch directory, so refills and flushes are exercised along with the column
// arithmetic.
struct filter_case {
    const char* name;
    std::string input;     // the text as the reader delivers it
    std::string expected;  // the text written, before line feeds are widened
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// filter_case. Without it a failure would print the row in a generic form.
void PrintTo(const filter_case& row, std::ostream* out) {
    *out << row.name;
}

using expand_tabs_test = scratch_test<filter_case>;

// Runs filter over the row's input with buffers of buffer_size bytes and gives what it wrote.
std::string filtered(const scratch_dir& dir, void (*filter)(text_stream*, text_stream*), const std::string& text,
                     size_t buffer_size) {
    text_stream* input = open_bytes(dir, text, buffer_size);
    text_stream* output = create_output(dir, buffer_size);
    filter(input, output);
    // A failed close is recorded but does not stop the helper, so the output is still finished and
    // compared.
    EXPECT_TRUE(close_text_stream(input));
    return finish_output(dir, output);
}

// Every buffer edge gives the same result, in both forms of the filter and on every scan path.
TEST_P(expand_tabs_test, writes_the_expanded_text) {
    // With one byte per buffer, every blank, tab and line feed meets a buffer edge, so a column or
    // a run of owed blanks must carry over from one buffer to the next.
    for (size_t buffer_size : {size_t{1}, size_t{3}, size_t{8}, size_t{1280}, size_t{1500}, STREAM_BUFFER_SIZE}) {
        for (scan_path path : available_scan_paths()) {
            use_scan_path(path);
            EXPECT_EQ(filtered(dir, expand_tabs, GetParam().input, buffer_size), dos_text(GetParam().expected))
                << "buffer of " << buffer_size << ", " << scan_path_name(path);
        }
        // This stands outside the path loop, so the character form runs once for each buffer size.
        EXPECT_EQ(filtered(dir, expand_tabs_by_char, GetParam().input, buffer_size), dos_text(GetParam().expected))
            << "character loop, buffer of " << buffer_size;
    }
}

const std::string B8(8, ' ');
// 70001 is 8 * 8750 + 1, so a tab after this line adds 7 blanks to reach column 70008.
const std::string long_line(70001, 'x');

// Expected blanks follow from the column: in two_tabs, "a " ends at column 2, the tabs go to 8 and
// 16, and 15 blanks follow the a. The row with a zero byte gives its lengths, since a plain
// literal would end there. The Ctrl-Z literal is split because \x would otherwise take the c and d
// as hex digits.
INSTANTIATE_TEST_SUITE_P(
    texts, expand_tabs_test,
    testing::Values(
        filter_case{"empty", "", ""}, filter_case{"tab_first", "\tX", B8 + "X"},
        filter_case{"tab_after_three", "abc\tX", "abc     X"},
        filter_case{"tab_on_a_stop_adds_eight", "abcdefgh\tX", "abcdefgh" + B8 + "X"},
        filter_case{"blank_then_tab", " \tX", B8 + "X"},
        filter_case{"two_tabs", "a \t\tb", "a" + std::string(15, ' ') + "b"},
        filter_case{"trailing_blanks_dropped", "abc   \n", "abc\n"},
        filter_case{"trailing_tab_dropped", "abc\t\n", "abc\n"}, filter_case{"only_blanks_and_tabs", " \t \t\n", "\n"},
        filter_case{"last_line_without_line_feed", "abc\t", "abc"},
        filter_case{"inner_blanks_survive", "a b  c", "a b  c"},
        filter_case{"form_feed_is_one_column", "ab\fcd\tX", "ab\fcd   X"},
        filter_case{"new_line_restarts_columns", "abc\n\tX", "abc\n" + B8 + "X"},
        filter_case{"blank_lines_kept", "\n\n\n", "\n\n\n"},
        filter_case{"clean_lines_then_trailing_blank", "ab\ncd\nef \ngh", "ab\ncd\nef\ngh"},
        filter_case{"blank_line_of_blanks_between_clean_lines", "a\n  \nb\n", "a\n\nb\n"},
        filter_case{"inner_blanks_before_tab", "a  b \tc", "a  b    c"},
        filter_case{"control_and_high_bytes_are_ordinary", std::string("\0\x80\xff\t|", 5),
                    std::string("\0\x80\xff     |", 9)},
        filter_case{"carriage_returns_never_reach_the_filter", "a\r\tb\r\n", "a" + std::string(7, ' ') + "b\n"},
        filter_case{"ctrl_z_ends_the_text",
                    "ab\t\x1a"
                    "cd\n",
                    "ab"},
        filter_case{"columns_past_32767", long_line + "\tX", long_line + std::string(7, ' ') + "X"},
        filter_case{"blanks_past_32767", "a" + std::string(40000, ' ') + "\tb", "a" + std::string(40007, ' ') + "b"}),
    row_name());

}  // namespace
