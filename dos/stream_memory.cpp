// The memory of DOS text streams: their buffers, page-aligned with zero slack past their end, and
// the streams themselves, from room set aside for the first of a run before the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream_state.h"
#include "text_stream.h"

namespace {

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

}  // namespace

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

unsigned char* reuse_buffer(unsigned char* buffer, size_t size) {
    size_t i = reserved_buffer(buffer);
    return i < RESERVED_STREAMS && size <= RESERVED_BUFFER_SIZE ? hand_out(i, size) : nullptr;
}
