// Test helpers that run stream code over real files in a scratch directory.
#ifndef QUORBE_TESTS_STREAM_FILES_H
#define QUORBE_TESTS_STREAM_FILES_H

#include <string>

#include "dos/text_stream.h"
#include "support.h"

// Writes bytes to a file and opens it as a text stream with a buffer of buffer_size bytes.
text_stream* open_bytes(const scratch_dir& dir, const std::string& bytes, size_t buffer_size);

// Creates the file out in dir as a text stream with a buffer of buffer_size.
text_stream* create_output(const scratch_dir& dir, size_t buffer_size);

// Closes output, gives the bytes it put in its file and removes the file.
std::string finish_output(const scratch_dir& dir, text_stream*& output);

#endif
