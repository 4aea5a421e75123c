// A host whose files live in memory, put in place of the real host primitives at link time.
#ifndef QUORBE_TESTS_MEMORY_HOST_H
#define QUORBE_TESTS_MEMORY_HOST_H

#include <cstddef>
#include <string>
#include <vector>

// A program that uses it links with --wrap for host_open_read, host_create_new, host_read,
// host_write, host_sync and host_close.

// Sets what the next file opened for reading holds, and the most each read gives in turn
// (cycled; empty for no limit).
void set_memory_input(std::string bytes, std::vector<size_t> read_limits = {});

// Gives what has been written to files created since the output was last cleared.
const std::string& memory_output();

// Forgets what has been written, keeping the memory for the next output.
void clear_memory_output();

// Makes later writes go nowhere (for timing the filter alone), or be kept again.
void discard_memory_output(bool discard);

// Opens the memory input as a text stream with a buffer of the size the conversion uses, and a
// work stream to memory beside it.
struct text_stream;
void open_memory_streams(text_stream** input, text_stream** output);

// Runs filter from the memory input into a new memory output, with buffers of input_size and
// output_size bytes, and gives what it wrote (clearing the output); *closed tells whether both
// streams then closed without a failure.
std::string filter_in_memory(void (*filter)(text_stream*, text_stream*), size_t input_size, size_t output_size,
                             bool* closed);

#endif
