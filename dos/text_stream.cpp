// DOS text streams: buffered host files, and the buffers they lend to a filter.
#include "text_stream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream_state.h"

namespace {

// A stream opened before any buffer is asked for gets one of this size.
constexpr size_t DEFAULT_BUFFER_SIZE = 512;

// Buffers start on a page boundary: the host copies whole pages to and from them fastest.
constexpr size_t BUFFER_ALIGNMENT = 4096;

// The room the first streams of a run take instead of the heap: a file that fits in a bufferful
// is then converted without malloc, whose first use costs system calls and page faults. There
// are two streams and two page-aligned buffers as large as a writing stream's; a page that is
// never touched costs nothing. Under AddressSanitizer every buffer comes from the heap, where a read past its slack is caught.
#if defined(__SANITIZE_ADDRESS__)
#define QUORBE_RESERVED_STREAMS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORBE_RESERVED_STREAMS 0
#endif
#endif
#ifndef QUORBE_RESERVED_STREAMS
#define QUORBE_RESERVED_STREAMS 2
#endif
constexpr size_t RESERVED_STREAMS = QUORBE_RESERVED_STREAMS;
constexpr size_t RESERVED_BUFFER_SIZE = OUTPUT_ROOM_FACTOR * STREAM_BUFFER_SIZE;

struct reserved_place {
    alignas(BUFFER_ALIGNMENT) unsigned char buffer[RESERVED_BUFFER_SIZE + STREAM_SLACK];
};

reserved_place reserved_places[RESERVED_STREAMS > 0 ? RESERVED_STREAMS : 1];

// What is known of each reserved buffer, and the reserved streams, side by side: one page holds
// them all, apart from the buffers' pages.
struct reserved_state {
    bool buffer_taken;
    size_t zero_from;  // every byte of the buffer from here on has stayed zero
    bool stream_taken;
    text_stream stream;
};
reserved_state reserved_states[RESERVED_STREAMS > 0 ? RESERVED_STREAMS : 1];

// Gives the place of the reserved buffer that starts at buffer, or RESERVED_STREAMS.
size_t reserved_buffer(const unsigned char* buffer) {
    for (size_t i = 0; i < RESERVED_STREAMS; ++i)
        if (buffer == reserved_places[i].buffer)
            return i;
    return RESERVED_STREAMS;
}

// Hands out reserved buffer i for size bytes, with the slack after them zero.
unsigned char* hand_out(size_t i, size_t size) {
    reserved_state& state = reserved_states[i];
    state.buffer_taken = true;
    if (size < state.zero_from)
        std::memset(reserved_places[i].buffer + size, 0, STREAM_SLACK);
    // Its user may write up to the end of the slack.
    if (size + STREAM_SLACK > state.zero_from)
        state.zero_from = size + STREAM_SLACK;
    return reserved_places[i].buffer;
}

// Gives a new buffer of size bytes, with STREAM_SLACK zero bytes past its end, or null when the
// memory cannot be had: a free reserved one when it is large enough, else one from malloc, whose
// block is noted just before the buffer.
unsigned char* new_buffer(size_t size) {
    for (size_t i = 0; i < RESERVED_STREAMS; ++i)
        if (!reserved_states[i].buffer_taken && size <= RESERVED_BUFFER_SIZE)
            return hand_out(i, size);
    void* block = std::malloc(sizeof(void*) + BUFFER_ALIGNMENT + size + STREAM_SLACK);
    if (block == nullptr)
        return nullptr;
    auto start = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
    auto* buffer =
        reinterpret_cast<unsigned char*>((start + BUFFER_ALIGNMENT - 1) / BUFFER_ALIGNMENT * BUFFER_ALIGNMENT);
    std::memcpy(buffer - sizeof(void*), &block, sizeof block);
    std::memset(buffer + size, 0, STREAM_SLACK);
    return buffer;
}

// Gives back a buffer that new_buffer gave.
void delete_buffer(unsigned char* buffer) {
    if (buffer == nullptr)
        return;
    if (size_t i = reserved_buffer(buffer); i < RESERVED_STREAMS) {
        reserved_states[i].buffer_taken = false;
        return;
    }
    void* block;
    std::memcpy(&block, buffer - sizeof(void*), sizeof block);
    std::free(block);
}

// Gives a zeroed stream: a reserved one while one is free, else one from the heap.
text_stream* allocate_stream() {
    for (size_t i = 0; i < RESERVED_STREAMS; ++i) {
        if (!reserved_states[i].stream_taken) {
            reserved_states[i].stream_taken = true;
            reserved_states[i].stream = text_stream{};
            return &reserved_states[i].stream;
        }
    }
    return static_cast<text_stream*>(std::calloc(1, sizeof(text_stream)));
}

// Gives back a stream that allocate_stream gave.
void free_stream(text_stream* stream) {
    for (size_t i = 0; i < RESERVED_STREAMS; ++i) {
        if (stream == &reserved_states[i].stream) {
            reserved_states[i].stream_taken = false;
            return;
        }
    }
    std::free(stream);
}

// Makes the stream an unbuffered one, a byte per host call.
void use_single_byte(text_stream* stream) {
    if (stream->owns_buffer)
        delete_buffer(stream->buffer);
    stream->owns_buffer = false;
    stream->buffer = &stream->single;
    stream->size = 1;
}

// Makes a stream for an open host file, with the default buffer; null when memory is short.
text_stream* new_stream(host_file file, bool writing) {
    text_stream* stream = allocate_stream();
    unsigned char* buffer = new_buffer(writing ? OUTPUT_ROOM_FACTOR * DEFAULT_BUFFER_SIZE : DEFAULT_BUFFER_SIZE);
    if (stream == nullptr || buffer == nullptr) {
        if (stream != nullptr)
            free_stream(stream);
        delete_buffer(buffer);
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

// Compares size bytes written out with the next ones the compared file holds.
void compare_with_file(text_stream* stream, const unsigned char* bytes, size_t size) {
    unsigned char held[STREAM_BUFFER_SIZE];
    while (size > 0 && !stream->differs && !stream->failed) {
        long got = host_read(stream->file, held, size < sizeof held ? size : sizeof held);
        if (got < 0)
            stream->failed = true;
        else if (got == 0 || std::memcmp(held, bytes, static_cast<size_t>(got)) != 0)
            stream->differs = true;
        else {
            bytes += got;
            size -= static_cast<size_t>(got);
        }
    }
}

// Hands size bytes of the stream's text on: to its writer, to the host, or to be compared.
bool hand_on(text_stream* stream, const unsigned char* bytes, size_t size) {
    if (stream->writer != nullptr)
        return host_writer_queue(stream->writer, bytes, size);
    if (stream->comparing) {
        compare_with_file(stream, bytes, size);
        return true;
    }
    return host_write(stream->file, bytes, size);
}

}  // namespace

bool fill_raw(text_stream* stream, bool cut_at_ctrl_z) {
    if (stream->ctrl_z_seen || stream->text_ended)
        return false;
    long got = host_read(stream->file, stream->buffer, stream->size);
    if (got <= 0) {
        stream->failed = stream->failed || got < 0;
        return false;
    }
    size_t length = static_cast<size_t>(got);
    // Nothing from the first Ctrl-Z on belongs to the text.
    if (auto* z = cut_at_ctrl_z ? std::memchr(stream->buffer, CTRL_Z, length) : nullptr) {
        length = static_cast<unsigned char*>(z) - stream->buffer;
        stream->ctrl_z_seen = true;
    }
    stream->start = stream->stop = stream->raw = 0;
    stream->raw_end = length;
    return true;
}

void flush_buffer(text_stream* stream) {
    // A lent buffer can hold more than its size: it goes out a bufferful at a time.
    for (size_t done = 0; done < stream->stop && !stream->failed;) {
        size_t part = stream->stop - done < stream->size ? stream->stop - done : stream->size;
        stream->failed = !hand_on(stream, stream->buffer + done, part) || stream->failed;
        done += part;
    }
    // Written out means written: the background writes are waited for.
    if (stream->writer != nullptr && !host_writer_wait(stream->writer))
        stream->failed = true;
    stream->stop = 0;
}

size_t make_room(text_stream* stream, size_t wanted) {
    if (stream->stop == stream->size)
        flush_buffer(stream);
    size_t room = stream->size - stream->stop;
    return wanted < room ? wanted : room;
}

void put_bytes(text_stream* stream, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        size_t part = make_room(stream, size);
        std::memcpy(stream->buffer + stream->stop, bytes, part);
        stream->stop += part;
        bytes += part;
        size -= part;
    }
}

text_stream* open_text_read(const char* path, host_file_facts* facts) {
    host_file file = host_open_read(path, facts);
    return file == NO_HOST_FILE ? nullptr : new_stream(file, false);
}

text_stream* create_text_file(const char* path, bool* taken) {
    host_file file = host_create_new(path, taken);
    return file == NO_HOST_FILE ? nullptr : new_stream(file, true);
}

text_stream* open_text_compare(const char* path) {
    host_file file = host_open_read(path, nullptr);
    text_stream* stream = file == NO_HOST_FILE ? nullptr : new_stream(file, true);
    if (stream != nullptr)
        stream->comparing = true;
    return stream;
}

bool text_differs(text_stream* image) {
    flush_buffer(image);
    unsigned char more;
    if (!image->differs && !image->failed) {
        long got = host_read(image->file, &more, 1);
        image->failed = got < 0;
        image->differs = got > 0;
    }
    return image->differs;
}

void set_stream_buffer(text_stream* stream, size_t size) {
    if (stream->writing)
        flush_buffer(stream);
    size_t room = stream->writing ? OUTPUT_ROOM_FACTOR * size : size;
    // A reserved buffer that is large enough is kept: nothing in it needs keeping.
    size_t place = stream->owns_buffer ? reserved_buffer(stream->buffer) : RESERVED_STREAMS;
    if (place < RESERVED_STREAMS && room <= RESERVED_BUFFER_SIZE) {
        stream->buffer = hand_out(place, room);
        stream->size = size;
        stream->start = stream->stop = stream->raw = stream->raw_end = 0;
        return;
    }
    unsigned char* buffer = new_buffer(room);
    if (buffer == nullptr) {
        use_single_byte(stream);
        return;
    }
    // The driver asks before the first read, so a reading stream has nothing to keep.
    if (stream->owns_buffer)
        delete_buffer(stream->buffer);
    stream->owns_buffer = true;
    stream->buffer = buffer;
    stream->size = size;
    stream->start = stream->stop = stream->raw = stream->raw_end = 0;
}

size_t lendable_size(const text_stream* stream) {
    return stream->owns_buffer && stream->start == stream->stop ? stream->size : 0;
}

lent_bytes raw_bytes(text_stream* input) {
    return {input->buffer + input->raw, input->buffer + input->raw_end};
}

void take_raw_bytes(text_stream* input, size_t count) {
    input->raw += count;
}

bool read_raw_bytes(text_stream* input) {
    return input->raw == input->raw_end && fill_raw(input, false);
}

void end_text_here(text_stream* input) {
    input->ctrl_z_seen = true;
    input->raw_end = input->raw;
}

lent_bytes output_room(text_stream* output) {
    return {output->buffer + output->stop, output->buffer + OUTPUT_ROOM_FACTOR * output->size};
}

size_t output_unit(const text_stream* output) {
    return output->size;
}

unsigned char* output_start(text_stream* output) {
    return output->buffer;
}

void commit_output(text_stream* output, size_t used) {
    output->stop = used;
}

size_t write_out_keeping(text_stream* output, size_t keep) {
    size_t gone = output->stop - keep;
    if (output->writer == nullptr) {
        if (gone > 0 && !output->failed && !hand_on(output, output->buffer, gone))
            output->failed = true;
        std::memmove(output->buffer, output->buffer + gone, keep);
    } else {
        // The thread writes this buffer while the next one fills, starting with what is kept.
        if (gone > 0 && !output->failed && !host_writer_queue(output->writer, output->buffer, gone))
            output->failed = true;
        output->ring_at = (output->ring_at + 1) % WRITE_RING;
        unsigned char* next = output->ring[output->ring_at];
        std::memcpy(next, output->buffer + gone, keep);
        output->buffer = next;
    }
    output->stop = keep;
    return gone;
}

void write_in_background(text_stream* output) {
    if (!output->writing || !output->owns_buffer || output->writer != nullptr)
        return;
    unsigned char* ring[WRITE_RING] = {output->buffer};
    bool made = true;
    for (size_t i = 1; i < WRITE_RING; ++i)
        made = made && (ring[i] = new_buffer(OUTPUT_ROOM_FACTOR * output->size)) != nullptr;
    host_writer* writer = made ? host_writer_start(output->file) : nullptr;
    if (writer == nullptr) {
        for (size_t i = 1; i < WRITE_RING; ++i)
            delete_buffer(ring[i]);
        return;
    }
    output->writer = writer;
    std::memcpy(output->ring, ring, sizeof ring);
    output->ring_at = 0;
}

long peek_text_start(text_stream* input, unsigned char* bytes, size_t size) {
    if (input->raw == 0 && input->raw_end == 0 && !fill_raw(input) && input->failed)
        return -1;
    size_t held = input->raw_end - input->raw;
    size_t count = held < size ? held : size;
    std::memcpy(bytes, input->buffer + input->raw, count);
    return static_cast<long>(count);
}

host_file stream_file(const text_stream* stream) {
    return stream->file;
}

bool stream_failed(const text_stream* stream) {
    return stream->failed;
}

bool flush_text_stream(text_stream* stream) {
    flush_buffer(stream);
    return !stream->failed;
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
    if (stream->writer != nullptr) {
        stream->failed = !host_writer_stop(stream->writer) || stream->failed;
        // The buffer in use is one of the ring.
        for (size_t i = 0; i < WRITE_RING; ++i)
            if (stream->ring[i] != stream->buffer)
                delete_buffer(stream->ring[i]);
    }
    bool closed = host_close(stream->file);
    bool ok = closed && !stream->failed;
    if (stream->owns_buffer)
        delete_buffer(stream->buffer);
    free_stream(stream);
    stream = nullptr;
    return ok;
}
