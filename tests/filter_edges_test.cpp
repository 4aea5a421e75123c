// The block filter against the character loop where the fast paths turn, on every scan path: chunk
// positions, buffer edges, random texts; and the writer's widening at every line-feed position
// and buffer size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter/expand_tabs.h"
#include "memory_host.h"
#include "scan_paths.h"
#include "support.h"

namespace {

// Runs filter over text with the conversion's buffers, the output buffer of output_size bytes
// and the host's reads cut to read_limit bytes (0 for none); gives the bytes written.
std::string filtered(void (*filter)(text_stream*, text_stream*), const std::string& text,
                     size_t output_size = STREAM_BUFFER_SIZE, size_t read_limit = 0) {
    set_memory_input(text, read_limit == 0 ? std::vector<size_t>{} : std::vector<size_t>{read_limit});
    bool closed = false;
    std::string written = filter_in_memory(filter, STREAM_BUFFER_SIZE, output_size, &closed);
    EXPECT_TRUE(closed);
    return written;
}

// The texts an event is put into: none of them holds a tab or a trailing blank of its own.
std::string letters(size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// Lines of line_length letters, each ending in line_end.
std::string lines(size_t size, size_t line_length, const std::string& line_end) {
    std::string text;
    while (text.size() < size)
        text += letters(line_length) + line_end;
    return text;
}

// Words of five letters between single blanks.
std::string words(size_t size) {
    std::string text;
    while (text.size() < size)
        text += "abcde ";
    return text;
}

struct base_text {
    const char* name;
    std::string text;
};

const std::vector<base_text>& base_texts(size_t size) {
    static std::vector<base_text> small, large;
    std::vector<base_text>& made = size <= 300 ? small : large;
    if (made.empty())
        made = {{"letters", letters(size)},
                {"lf_lines", lines(size, 70, "\n")},
                {"crlf_lines", lines(size, 70, "\r\n")},
                {"short_lf_lines", lines(size, 7, "\n")},
                {"words", words(size)}};
    return made;
}

// Each event is the bytes that the fast paths must notice, put at one position of a text.
struct event {
    const char* name;
    std::string bytes;
};

const std::vector<event> EVENTS = {
    {"tab", "\t"},
    {"line_feed", "\n"},
    {"cr_lf", "\r\n"},
    {"lone_cr", "\r"},
    {"cr_cr_lf", "\r\r\n"},
    {"blank_before_lf", " \n"},
    {"blank_before_cr_lf", " \r\n"},
    {"tab_before_lf", "\t\n"},
    {"blanks_before_tab", "  \t"},
    {"eight_blanks_before_lf", "        \n"},
    {"blank_at_the_end", " "},
    {"ctrl_z", "\x1a"},
    {"cr_before_ctrl_z", "\r\x1a"},
    {"blank_before_cr_cr_lf", " \r\r\n"},
    {"tab_before_cr_lf", "\t\r\n"},
    {"blanks_before_ctrl_z", "   \x1a"},
    // Bytes that differ from a tab, LF, CR, Ctrl-Z or blank only in their high bit.
    {"high_bit_neighbours", "\x89\x8a\x8d\x9a\xa0"},
    {"high_bit_neighbours_before_lf", "\xa0\x89\n"},
};

struct edge_case {
    std::string name;
    size_t position;  // where the event's first byte stands
    event what;
    size_t text_size;  // of the text it goes into
};

void PrintTo(const edge_case& row, std::ostream* out) {
    *out << row.name;
}

class filter_edge_test : public testing::TestWithParam<edge_case> {};

// The smallest output buffer the block filter works with, and one past it.
constexpr size_t SMALL_OUTPUT = 1280;

// At every position the block filter gives the character loop's bytes, in every base text, with
// the whole text and with it cut off right after the event, on every scan path.
TEST_P(filter_edge_test, equals_the_character_loop) {
    const edge_case& row = GetParam();
    for (const base_text& base : base_texts(row.text_size)) {
        std::string text = base.text.substr(0, row.position) + row.what.bytes + base.text.substr(row.position);
        for (const std::string& input : {text, text.substr(0, row.position + row.what.bytes.size())}) {
            std::string expected = filtered(expand_tabs_by_char, input);
            for (scan_path path : available_scan_paths()) {
                use_scan_path(path);
                EXPECT_EQ(filtered(expand_tabs, input), expected)
                    << base.name << ", " << input.size() << " bytes, " << scan_path_name(path);
                EXPECT_EQ(latest_scan_path(), path) << "the path asked for is the one that ran";
                EXPECT_EQ(filtered(expand_tabs, input, SMALL_OUTPUT + 1), expected)
                    << base.name << ", small output buffer, " << scan_path_name(path);
            }
        }
    }
}

// Positions around the 64-byte chunks of the plain-line scan, and around a buffer's edge.
std::vector<edge_case> edge_cases() {
    std::vector<edge_case> rows;
    for (const event& what : EVENTS) {
        for (size_t position : {0, 1, 15, 16, 31, 32, 47, 48, 62, 63, 64, 65, 127, 128})
            rows.push_back({std::string(what.name) + "_at_" + std::to_string(position), position, what, 300});
        for (size_t before : {2, 1, 0})
            rows.push_back({std::string(what.name) + "_at_buffer_edge_minus_" + std::to_string(before),
                            STREAM_BUFFER_SIZE - before, what, 2 * STREAM_BUFFER_SIZE + 100});
        rows.push_back({std::string(what.name) + "_at_buffer_edge_plus_1", STREAM_BUFFER_SIZE + 1, what,
                        2 * STREAM_BUFFER_SIZE + 100});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(events, filter_edge_test, testing::ValuesIn(edge_cases()), row_name());

// Runs of blanks that straddle a buffer's edge, before a character, a tab or a line end.
struct straddle_case {
    const char* name;
    std::string after;  // what follows the blanks
    size_t blanks;
};

void PrintTo(const straddle_case& row, std::ostream* out) {
    *out << row.name;
}

class blank_straddle_test : public testing::TestWithParam<straddle_case> {};

TEST_P(blank_straddle_test, equals_the_character_loop) {
    const straddle_case& row = GetParam();
    for (size_t line_start : {STREAM_BUFFER_SIZE - 3, STREAM_BUFFER_SIZE - 100, STREAM_BUFFER_SIZE - 2000}) {
        std::string text = lines(line_start, 99, "\n").substr(0, line_start);
        text.back() = '\n';
        // A line that starts with blanks, then one whose blanks come after a word.
        text += std::string(row.blanks, ' ') + row.after + "x\n" + "word" + std::string(row.blanks, ' ') + row.after +
                "y\n";
        std::string expected = filtered(expand_tabs_by_char, text);
        for (scan_path path : available_scan_paths()) {
            use_scan_path(path);
            EXPECT_EQ(filtered(expand_tabs, text), expected)
                << "line at " << line_start << ", " << scan_path_name(path);
            EXPECT_EQ(filtered(expand_tabs, text, SMALL_OUTPUT), expected) << "small output, " << scan_path_name(path);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    runs, blank_straddle_test,
    testing::Values(straddle_case{"leading_blanks_before_a_letter", "", 10},
                    straddle_case{"leading_blanks_before_a_tab", "\t", 10},
                    straddle_case{"blanks_before_a_line_end", "\n", 10},
                    straddle_case{"blanks_before_cr_lf", "\r\n", 10},
                    straddle_case{"run_longer_than_a_buffer", "", STREAM_BUFFER_SIZE + 7},
                    straddle_case{"run_longer_than_a_buffer_before_a_line_end", "\n", STREAM_BUFFER_SIZE + 7},
                    straddle_case{"run_longer_than_a_buffer_before_a_tab", "\t", 3 * STREAM_BUFFER_SIZE + 5},
                    straddle_case{"run_longer_than_a_buffer_before_cr_lf", "\r\n", 2 * STREAM_BUFFER_SIZE},
                    straddle_case{"run_longer_than_a_buffer_before_ctrl_z", "\x1a", 2 * STREAM_BUFFER_SIZE},
                    // A character after the run, then a tab: the tab goes to the stop after it.
                    straddle_case{"long_run_then_a_tab", "c\t", 40391},
                    straddle_case{"two_buffers_less_one_then_a_tab", "c\t", 2 * STREAM_BUFFER_SIZE - 1},
                    straddle_case{"two_buffers_then_a_tab", "c\t", 2 * STREAM_BUFFER_SIZE},
                    straddle_case{"two_buffers_and_one_then_a_tab", "c\t", 2 * STREAM_BUFFER_SIZE + 1},
                    straddle_case{"three_buffers_then_blank_and_tab", "c \t", 3 * STREAM_BUFFER_SIZE}),
    row_name());

// Runs of 64 tabs and more that start at every output position near the limit of the output
// buffer, where a scan writes furthest past it; under AddressSanitizer a write past the buffer's
// margin fails here.
class tab_run_test : public testing::TestWithParam<size_t> {};

TEST_P(tab_run_test, at_the_output_limit_equals_the_character_loop) {
    size_t run = GetParam();
    for (size_t output_size : {SMALL_OUTPUT, SMALL_OUTPUT + 1, STREAM_BUFFER_SIZE}) {
        size_t limit = output_size - SCAN_MARGIN;
        for (size_t at = limit - 2 * SCAN_CHUNK; at <= limit + SCAN_CHUNK; ++at) {
            std::string text = letters(at) + std::string(run, '\t') + "x\n" + std::string(run, '\t') + "y";
            std::string expected = filtered(expand_tabs_by_char, text);
            for (scan_path path : available_scan_paths()) {
                use_scan_path(path);
                ASSERT_EQ(filtered(expand_tabs, text, output_size), expected)
                    << "tabs from " << at << ", output buffer " << output_size << ", " << scan_path_name(path);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(runs, tab_run_test, testing::Values(64, 65, 100, 128, 200),
                         [](const testing::TestParamInfo<size_t>& info) { return "of_" + std::to_string(info.param); });

// A small generator of pseudo-random numbers, the same sequence on every host.
struct random_bytes {
    uint64_t state;
    uint32_t below(uint32_t limit) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % limit;
    }
};

// Gives a text of size bytes, of letters and bytes of every value, with blanks, tabs, line ends of
// both kinds, lone carriage returns and the odd Ctrl-Z, in stretches that vary from text to text.
std::string random_text(random_bytes& random, size_t size) {
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789(){};,.";
    uint32_t blank_weight = random.below(40), tab_weight = random.below(20), line_weight = random.below(20);
    // Some texts are mostly arbitrary bytes: every value 0 to 255 but Ctrl-Z, which ends a text.
    uint32_t byte_weight = random.below(4) == 0 ? 800 : 100;
    std::string text;
    while (text.size() < size) {
        uint32_t pick = random.below(1000 + blank_weight * 10 + tab_weight * 10 + line_weight * 10);
        if (pick < byte_weight) {
            uint32_t byte = random.below(255);
            text += static_cast<char>(byte >= 0x1A ? byte + 1 : byte);
        } else if (pick < 1000)
            text += pick < byte_weight + 6 ? '\r' : alphabet[pick % alphabet.size()];
        else if (pick < 1000 + blank_weight * 10)
            text += ' ';
        else if (pick < 1000 + blank_weight * 10 + tab_weight * 10)
            text += '\t';
        else
            text += random.below(2) == 0 ? "\n" : "\r\n";
        // A Ctrl-Z now and then, late enough that most of the text is read.
        if (random.below(200000) == 0)
            text += '\x1a';
    }
    return text;
}

// A few thousand random texts of mixed lengths up to 50,000 bytes, each with the conversion's
// buffers and some with short reads or a small output buffer, on every scan path.
class filter_differential : public testing::TestWithParam<scan_path> {};

// Every path has a row: one this build or processor cannot take is skipped, and says so.
TEST_P(filter_differential, random_texts_equal_the_character_loop) {
    if (!scan_path_available(GetParam()))
        GTEST_SKIP() << "this build or processor cannot take the " << scan_path_name(GetParam()) << " path";
    use_scan_path(GetParam());
    random_bytes random{20261222};
    for (int round = 0; round < 3000; ++round) {
        size_t size = random.below(8) == 0 ? random.below(50001) : random.below(2000);
        std::string text = random_text(random, size);
        size_t output_size = random.below(4) == 0 ? SMALL_OUTPUT + random.below(300) : STREAM_BUFFER_SIZE;
        size_t read_limit = random.below(4) == 0 ? 1 + random.below(300) : 0;
        std::string expected = filtered(expand_tabs_by_char, text);
        std::string got = filtered(expand_tabs, text, output_size, read_limit);
        ASSERT_EQ(got, expected) << "round " << round << ", " << size << " bytes, output buffer " << output_size
                                 << ", reads of " << read_limit;
        if (!text.empty()) {
            ASSERT_EQ(latest_scan_path(), GetParam()) << "the path asked for is the one that ran";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(paths, filter_differential, testing::ValuesIn(ALL_SCAN_PATHS),
                         [](const testing::TestParamInfo<scan_path>& info) {
                             return std::string(scan_path_name(info.param));
                         });

// Blocks of 8 to 64 bytes with a line feed at each position, into an output buffer of one size.
class block_writer_test : public testing::TestWithParam<size_t> {};

TEST_P(block_writer_test, widens_every_line_feed) {
    text_stream *input, *output;
    for (size_t length = 8; length <= 64; ++length) {
        for (size_t at = 0; at < length; ++at) {
            set_memory_input("");
            open_memory_streams(&input, &output);
            set_stream_buffer(output, GetParam());
            std::string block = letters(length);
            block[at] = '\n';
            std::string expected;
            // Enough blocks to fill the buffer several times, with a character between some.
            for (int i = 0; i < 12; ++i) {
                write_text_block(output, reinterpret_cast<const unsigned char*>(block.data()), block.size());
                expected += block;
                if (i % 3 == 0) {
                    write_text_char(output, '|');
                    expected += '|';
                }
            }
            EXPECT_TRUE(close_text_stream(input));
            EXPECT_TRUE(close_text_stream(output));
            ASSERT_EQ(memory_output(), dos_text(expected)) << length << " bytes, line feed at " << at;
            clear_memory_output();
        }
    }
}

std::vector<size_t> output_sizes() {
    std::vector<size_t> sizes;
    for (size_t size = 9; size <= 48; ++size)
        sizes.push_back(size);
    sizes.push_back(STREAM_BUFFER_SIZE);
    return sizes;
}

INSTANTIATE_TEST_SUITE_P(buffers, block_writer_test, testing::ValuesIn(output_sizes()),
                         [](const testing::TestParamInfo<size_t>& info) { return "of_" + std::to_string(info.param); });

}  // namespace
