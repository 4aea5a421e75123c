// DOS text streams: carriage returns and Ctrl-Z at every buffer edge, and CR LF on writing.
#include <gtest/gtest.h>

#include "stream_files.h"

namespace {

// Feeds each row's bytes to the text reader twice, by character and by line, and expects the same
// text from both, then sends one fixed sequence through the writer at several buffer sizes and
// compares the bytes on disk. The buffer size is part of each case because it decides where a
// carriage return, line feed or Ctrl-Z falls against a buffer edge. Reading goes on past the end
// once, and the stream is closed last.
struct read_case {
    const char* name;
    std::string file;  // the bytes on disk
    size_t buffer_size;
    std::string text;  // what the reader delivers
};

// GoogleTest finds this by argument-dependent lookup, so a failing case prints its name instead of
// the raw bytes of the struct.
void PrintTo(const read_case& row, std::ostream* out) {
    *out << row.name;
}

using text_reader_test = scratch_test<read_case>;

TEST_P(text_reader_test, delivers_by_character) {
    text_stream* stream = open_bytes(dir, GetParam().file, GetParam().buffer_size);
    std::string text;
    // The result stays an int until it has been compared with TEXT_END, and only then is narrowed
    // to a byte.
    for (int c; (c = read_text_char(stream)) != TEXT_END;)
        text += static_cast<char>(c);
    EXPECT_EQ(text, GetParam().text);
    // Matters most where bytes follow a Ctrl-Z: a reader that forgot it had ended would go on to
    // deliver them.
    EXPECT_EQ(read_text_char(stream), TEXT_END) << "the end is final";
    EXPECT_TRUE(close_text_stream(stream));
}

TEST_P(text_reader_test, delivers_by_line) {
    text_stream* stream = open_bytes(dir, GetParam().file, GetParam().buffer_size);
    std::string text;
    const unsigned char* block = nullptr;
    // Line feeds count in the length, so an empty line still gives a block and zero can only mean
    // the end.
    for (size_t length; (length = read_text_line(stream, &block)) != 0;)
        text.append(reinterpret_cast<const char*>(block), length);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(read_text_line(stream, &block), 0u) << "the end is final";
    EXPECT_TRUE(close_text_stream(stream));
}

// Literals are split after \x1a because a hex escape would swallow the a-f letters that follow it.
// With a buffer of 2, "a\r\r\nb" falls into "a\r", "\r\n" and "b", so a carriage return is the
// last byte of the first piece.
INSTANTIATE_TEST_SUITE_P(
    files, text_reader_test,
    testing::Values(read_case{"empty_file", "", STREAM_BUFFER_SIZE, ""},
                    read_case{"crlf_lines", "a\r\nb\r\n", STREAM_BUFFER_SIZE, "a\nb\n"},
                    read_case{"bare_line_feeds", "a\nb\n", STREAM_BUFFER_SIZE, "a\nb\n"},
                    read_case{"lone_carriage_return_vanishes", "one\rtwo", STREAM_BUFFER_SIZE, "onetwo"},
                    read_case{"final_carriage_return", "abc\r", STREAM_BUFFER_SIZE, "abc"},
                    read_case{"two_carriage_returns_and_line_feed", "a\r\r\nb", STREAM_BUFFER_SIZE, "a\nb"},
                    read_case{"carriage_return_ends_buffer", "a\r\r\nb", 2, "a\nb"},
                    read_case{"carriage_return_then_ctrl_z",
                              "ab\r\x1a"
                              "cd",
                              STREAM_BUFFER_SIZE, "ab"},
                    read_case{"carriage_return_ends_buffer_before_ctrl_z",
                              "ab\r\x1a"
                              "cd",
                              3, "ab"},
                    read_case{"ctrl_z_starts_buffer",
                              "abc\x1a"
                              "def",
                              3, "abc"},
                    read_case{"carriage_returns_longer_than_buffer", "a" + std::string(50, '\r') + "b", 8, "ab"},
                    read_case{"buffer_of_only_carriage_returns", std::string(8, '\r') + "z", 8, "z"},
                    read_case{"ctrl_z_in_the_middle",
                              "abc\x1a"
                              "def\r\n",
                              STREAM_BUFFER_SIZE, "abc"},
                    read_case{"ctrl_z_first",
                              "\x1a"
                              "abc",
                              STREAM_BUFFER_SIZE, ""},
                    read_case{"second_ctrl_z_irrelevant",
                              "a\x1a"
                              "b\x1a"
                              "c",
                              1, "a"},
                    read_case{"nul_and_high_bytes_unchanged", std::string("\0\x80\xff\x0c", 4), 2,
                              std::string("\0\x80\xff\x0c", 4)},
                    read_case{"single_byte_buffer", "x\r\ny\r", 1, "x\ny"}),
    row_name());

using text_writer_test = scratch_test<size_t>;

// Every way of writing gives the same bytes, whatever the buffer size.
TEST_P(text_writer_test, widens_line_feeds) {
    text_stream* out = create_output(dir, GetParam());
    write_text_char(out, 'a');
    write_text_char(out, '\n');
    write_text_repeat(out, ' ', 3);
    const std::string block = "b\n\nc\xff";
    // The block holds two line feeds in a row and a high byte: each line feed widens by itself,
    // and \xff passes unchanged.
    write_text_block(out, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    write_text_char(out, '\n');
    EXPECT_TRUE(sync_text_stream(out));
    EXPECT_EQ(finish_output(dir, out), "a\r\n   b\r\n\r\nc\xff\r\n");
}

// Cut into twos, the 15 expected bytes have each CR LF pair split across an edge; cut into threes,
// the first pair ends exactly on one.
INSTANTIATE_TEST_SUITE_P(buffer_sizes, text_writer_test, testing::Values(1, 2, 3, STREAM_BUFFER_SIZE));

// A null stream counts as closed, so a caller may close without first asking whether the open
// succeeded.
TEST(text_stream, closing_no_stream_succeeds) {
    text_stream* none = nullptr;
    EXPECT_TRUE(close_text_stream(none));
}

TEST(text_stream, only_regular_files_open) {
    scratch_dir dir;
    EXPECT_EQ(open_text_read(dir.path().c_str()), nullptr);
    EXPECT_EQ(open_text_read((dir / "missing").c_str()), nullptr);
#ifdef _WIN32
    EXPECT_EQ(open_text_read("NUL"), nullptr);
#else
    // The device can be opened and reads as empty, so a null result here shows that the kind of
    // file is checked.
    EXPECT_EQ(open_text_read("/dev/null"), nullptr);
#endif
}

}  // namespace
