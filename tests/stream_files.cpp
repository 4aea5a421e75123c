// Test helpers that run stream code over real files in a scratch directory.
#include "stream_files.h"

#include <gtest/gtest.h>

#include <cstdio>

// Puts text streams over the scratch files in and out with a buffer size the test chooses, so that
// it can decide where buffer boundaries fall.
text_stream* open_bytes(const scratch_dir& dir, const std::string& bytes, size_t buffer_size) {
    write_file(dir / "in", bytes);
    text_stream* stream = open_text_read((dir / "in").c_str());
    EXPECT_NE(stream, nullptr);
    set_stream_buffer(stream, buffer_size);
    return stream;
}

text_stream* create_output(const scratch_dir& dir, size_t buffer_size) {
    // Starts true, so the check below passes only when create_text_file clears it.
    bool taken = true;
    text_stream* stream = create_text_file((dir / "out").c_str(), &taken);
    EXPECT_NE(stream, nullptr);
    EXPECT_FALSE(taken);
    set_stream_buffer(stream, buffer_size);
    return stream;
}

std::string finish_output(const scratch_dir& dir, text_stream*& output) {
    // Closing comes first, so that bytes still in the buffer are in the file when it is read.
    EXPECT_TRUE(close_text_stream(output));
    std::string bytes = read_file(dir / "out");
    std::remove((dir / "out").c_str());
    return bytes;
}
