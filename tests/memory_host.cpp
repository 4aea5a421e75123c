// A host whose files live in memory, put in place of the real host primitives at link time.
#include "memory_host.h"

#include <algorithm>
#include <cstring>

#include "dos/host.h"
#include "dos/text_stream.h"

namespace {

// The wrapped host calls serve reads from one input string and gather writes in one output string,
// ignoring the names and handles they are given. This state is shared by the whole process, so
// only one input and one output can be in use at a time.
constexpr host_file MEMORY_INPUT = 1000;
constexpr host_file MEMORY_OUTPUT = 1001;

std::string input;
size_t input_offset = 0;
std::vector<size_t> limits;
size_t next_limit = 0;
std::string output;
bool discarding = false;

}  // namespace

void set_memory_input(std::string bytes, std::vector<size_t> read_limits) {
    input = std::move(bytes);
    input_offset = 0;
    limits = std::move(read_limits);
    next_limit = 0;
}

const std::string& memory_output() {
    return output;
}

void clear_memory_output() {
    output.clear();
}

void discard_memory_output(bool discard) {
    discarding = discard;
}

void open_memory_streams(text_stream** input_stream, text_stream** output_stream) {
    *input_stream = open_text_read("memory");
    set_stream_buffer(*input_stream, STREAM_BUFFER_SIZE);
    bool taken = false;
    *output_stream = create_text_file("memory", &taken);
    set_stream_buffer(*output_stream, STREAM_BUFFER_SIZE);
}

std::string filter_in_memory(void (*filter)(text_stream*, text_stream*), size_t input_size, size_t output_size,
                             bool* closed) {
    text_stream *input_stream, *output_stream;
    open_memory_streams(&input_stream, &output_stream);
    // Replaces the default buffer size set at opening, before the filter reads or writes anything.
    set_stream_buffer(input_stream, input_size);
    set_stream_buffer(output_stream, output_size);
    filter(input_stream, output_stream);
    // Kept in a variable so that a failure here cannot skip closing the output.
    bool input_closed = close_text_stream(input_stream);
    *closed = close_text_stream(output_stream) && input_closed;
    // Copied only after the close, which may still write out buffered text.
    std::string written = output;
    clear_memory_output();
    return written;
}

extern "C" {

host_file __wrap_host_open_read(const char*, host_file_facts*) {
    // Every open rewinds, so the same input can be filtered again without setting it anew.
    input_offset = 0;
    next_limit = 0;
    return MEMORY_INPUT;
}

host_file __wrap_host_create_new(const char*, bool* taken) {
    *taken = false;
    return MEMORY_OUTPUT;
}

long __wrap_host_read(host_file, unsigned char* buffer, size_t size) {
    if (!limits.empty()) {
        // A limit of 0 counts as 1, since an empty read would look like the end: limits {3, 0}
        // over 10 bytes give 3, 1, 3, 1, 2, then 0.
        size = std::min(size, std::max<size_t>(limits[next_limit], 1));
        next_limit = (next_limit + 1) % limits.size();
    }
    // The offset never passes the input's size, so the subtraction cannot wrap.
    size = std::min(size, input.size() - input_offset);
    std::memcpy(buffer, input.data() + input_offset, size);
    input_offset += size;
    return static_cast<long>(size);
}

bool __wrap_host_write(host_file, const unsigned char* bytes, size_t size) {
    if (!discarding)
        output.append(reinterpret_cast<const char*>(bytes), size);
    return true;
}

bool __wrap_host_sync(host_file) {
    return true;
}

bool __wrap_host_close(host_file) {
    return true;
}

}  // extern "C"
