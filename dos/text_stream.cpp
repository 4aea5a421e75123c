// DOS text streams over the host primitives: carriage returns and Ctrl-Z on reading, CR LF on writing.
#include "text_stream.h"

#include <cstring>
#include <new>

#include "host.h"

namespace {

constexpr unsigned char LINE_FEED = 10;
constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char CTRL_Z = 26;

// A stream opened before any buffer is asked for gets one of this size.
constexpr size_t DEFAULT_BUFFER_SIZE = 512;

// Standard output is buffered in this many bytes unless it is a character device.
constexpr size_t STANDARD_OUTPUT_BUFFER_SIZE = 512;

}  // namespace

struct text_stream {
    host_file file;
    bool writing;
    bool text_ended;     // the end mark: nothing more is delivered
    bool ctrl_z_seen;    // the text ends once the buffer is used up
    bool failed;         // the error mark
    bool owns_buffer;
    unsigned char* buffer;
    size_t size;
    size_t start;        // reading: the next character to deliver
    size_t stop;         // reading: the end of the text in the buffer; writing: bytes held
    unsigned char single;
};

namespace {

unsigned char standard_output_buffer[STANDARD_OUTPUT_BUFFER_SIZE];
text_stream standard_output = {NO_HOST_FILE, true,  false, false, false, false,
                               standard_output_buffer, STANDARD_OUTPUT_BUFFER_SIZE, 0, 0, 0};
bool standard_output_is_device = false;

// Makes the stream an unbuffered one, a byte per host call.
void use_single_byte(text_stream* stream) {
    if (stream->owns_buffer)
        delete[] stream->buffer;
    stream->owns_buffer = false;
    stream->buffer = &stream->single;
    stream->size = 1;
}

// Makes a stream for an open host file, with the default buffer; null when memory is short.
text_stream* new_stream(host_file file, bool writing) {
    text_stream* stream = new (std::nothrow) text_stream{};
    unsigned char* buffer = new (std::nothrow) unsigned char[DEFAULT_BUFFER_SIZE];
    if (stream == nullptr || buffer == nullptr) {
        delete stream;
        delete[] buffer;
        host_close(file);
        return nullptr;
    }
    stream->file = file;
    stream->writing = writing;
    stream->owns_buffer = true;
    stream->buffer = buffer;
    stream->size = DEFAULT_BUFFER_SIZE;
    return stream;
}

// Removes the carriage returns from bytes[0, size) in place and gives the new size.
size_t drop_carriage_returns(unsigned char* bytes, size_t size) {
    unsigned char* const end = bytes + size;
    auto* out = static_cast<unsigned char*>(std::memchr(bytes, CARRIAGE_RETURN, size));
    if (out == nullptr)
        return size;
    for (unsigned char* in = out + 1; in < end;) {
        auto* next = static_cast<unsigned char*>(std::memchr(in, CARRIAGE_RETURN, end - in));
        if (next == nullptr)
            next = end;
        std::memmove(out, in, next - in);
        out += next - in;
        in = next + 1;
    }
    return out - bytes;
}

// Reads buffers until one holds text; false at the end of the text.
bool fill_buffer(text_stream* stream) {
    while (!stream->text_ended) {
        if (stream->ctrl_z_seen)
            break;
        long got = host_read(stream->file, stream->buffer, stream->size);
        if (got <= 0) {
            stream->failed = stream->failed || got < 0;
            break;
        }
        size_t length = static_cast<size_t>(got);
        if (auto* z = std::memchr(stream->buffer, CTRL_Z, length)) {
            length = static_cast<unsigned char*>(z) - stream->buffer;
            stream->ctrl_z_seen = true;
        }
        stream->start = 0;
        stream->stop = drop_carriage_returns(stream->buffer, length);
        if (stream->stop > 0)
            return true;
    }
    stream->text_ended = true;
    stream->start = stream->stop = 0;
    return false;
}

// Hands the bytes the buffer holds to the host; a short write sets the error mark.
void flush_buffer(text_stream* stream) {
    if (stream->stop > 0 && !stream->failed && !host_write(stream->file, stream->buffer, stream->stop))
        stream->failed = true;
    stream->stop = 0;
}

// Appends bytes that need no widening to the buffer, writing it out whenever it fills.
void put_bytes(text_stream* stream, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        if (stream->stop == stream->size)
            flush_buffer(stream);
        size_t room = stream->size - stream->stop;
        size_t part = size < room ? size : room;
        std::memcpy(stream->buffer + stream->stop, bytes, part);
        stream->stop += part;
        bytes += part;
        size -= part;
    }
}

// Appends the two bytes that stand for a line feed.
void put_line_end(text_stream* stream) {
    static constexpr unsigned char line_end[] = {CARRIAGE_RETURN, LINE_FEED};
    put_bytes(stream, line_end, sizeof line_end);
}

}  // namespace

text_stream* open_text_read(const char* path) {
    host_file file = host_open_read(path);
    return file == NO_HOST_FILE ? nullptr : new_stream(file, false);
}

text_stream* create_text_file(const char* path, const text_stream* model, bool* taken) {
    host_file file = host_create_new(path, model->file, taken);
    return file == NO_HOST_FILE ? nullptr : new_stream(file, true);
}

void set_stream_buffer(text_stream* stream, size_t size) {
    if (stream->writing)
        flush_buffer(stream);
    auto* buffer = new (std::nothrow) unsigned char[size];
    if (buffer == nullptr) {
        use_single_byte(stream);
        return;
    }
    // A reading stream keeps the text it has not delivered yet.
    size_t held = stream->stop - stream->start;
    if (!stream->writing && held > 0 && held <= size)
        std::memcpy(buffer, stream->buffer + stream->start, held);
    else
        held = 0;
    if (stream->owns_buffer)
        delete[] stream->buffer;
    stream->owns_buffer = true;
    stream->buffer = buffer;
    stream->size = size;
    stream->start = 0;
    stream->stop = held;
}

int read_text_char(text_stream* stream) {
    if (stream->start == stream->stop && !fill_buffer(stream))
        return TEXT_END;
    return stream->buffer[stream->start++];
}

size_t read_text_block(text_stream* stream, const unsigned char** text) {
    if (stream->start == stream->stop && !fill_buffer(stream))
        return 0;
    *text = stream->buffer + stream->start;
    size_t length = stream->stop - stream->start;
    stream->start = stream->stop;
    return length;
}

void write_text_char(text_stream* stream, int c) {
    if (c == LINE_FEED) {
        put_line_end(stream);
        return;
    }
    if (stream->stop == stream->size)
        flush_buffer(stream);
    stream->buffer[stream->stop++] = static_cast<unsigned char>(c);
}

void write_text_block(text_stream* stream, const unsigned char* text, size_t size) {
    const unsigned char* const end = text + size;
    while (text < end) {
        auto* line_feed = static_cast<const unsigned char*>(std::memchr(text, LINE_FEED, end - text));
        if (line_feed == nullptr) {
            put_bytes(stream, text, end - text);
            return;
        }
        put_bytes(stream, text, line_feed - text);
        put_line_end(stream);
        text = line_feed + 1;
    }
}

void write_text_repeat(text_stream* stream, unsigned char c, size_t count) {
    while (count > 0) {
        if (stream->stop == stream->size)
            flush_buffer(stream);
        size_t room = stream->size - stream->stop;
        size_t part = count < room ? count : room;
        std::memset(stream->buffer + stream->stop, c, part);
        stream->stop += part;
        count -= part;
    }
}

bool stream_failed(const text_stream* stream) {
    return stream->failed;
}

bool sync_text_stream(text_stream* stream) {
    flush_buffer(stream);
    if (!stream->failed && !host_sync(stream->file))
        stream->failed = true;
    return !stream->failed;
}

bool close_text_stream(text_stream*& stream) {
    if (stream == nullptr)
        return true;
    if (stream->writing)
        flush_buffer(stream);
    bool closed = host_close(stream->file);
    bool ok = closed && !stream->failed;
    if (stream->owns_buffer)
        delete[] stream->buffer;
    delete stream;
    stream = nullptr;
    return ok;
}

void print_text(const char* text) {
    if (standard_output.file == NO_HOST_FILE) {
        standard_output.file = host_standard_output();
        standard_output_is_device = host_is_char_device(standard_output.file);
    }
    write_text_block(&standard_output, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    if (standard_output_is_device)
        flush_buffer(&standard_output);
}

void exit_program(int status) {
    flush_buffer(&standard_output);
    host_restore_console();
    host_exit(status);
}
