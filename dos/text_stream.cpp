// DOS text streams: buffered host files, and the buffers they lend to a filter.
#include "text_stream.h"

#include <cstdlib>
#include <cstring>

#include "stream_state.h"

namespace {

// A stream opened before any buffer is asked for gets one of this size.
constexpr size_t DEFAULT_BUFFER_SIZE = 512;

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
    long got;
    if (stream->reader != nullptr) {
        // The bufferful read ahead is taken as it lies: the stream's buffer becomes its place.
        unsigned char* bytes = nullptr;
        got = host_reader_next(stream->reader, &bytes);
        if (got > 0)
            stream->buffer = bytes;
    } else {
        got = host_read(stream->file, stream->buffer, stream->size);
    }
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

text_stream* open_text_stream(host_file file, bool writing) {
    return new_stream(file, writing);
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
    unsigned char* kept = stream->owns_buffer ? reuse_buffer(stream->buffer, room) : nullptr;
    if (kept != nullptr) {
        stream->buffer = kept;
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

void read_ahead(text_stream* input) {
    if (input->writing || !input->owns_buffer || input->reader != nullptr || input->comparing)
        return;
    unsigned char* ring[READ_RING] = {};
    ring[READ_RING - 1] = input->buffer;
    bool made = true;
    for (size_t i = 0; i + 1 < READ_RING; ++i)
        made = made && (ring[i] = new_buffer(input->size)) != nullptr;
    host_reader* reader = made ? host_reader_start(input->file, ring, input->size) : nullptr;
    if (reader == nullptr) {
        for (size_t i = 0; i + 1 < READ_RING; ++i)
            delete_buffer(ring[i]);
        return;
    }
    input->reader = reader;
    std::memcpy(input->read_ring, ring, sizeof ring);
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
    if (stream->reader != nullptr) {
        host_reader_stop(stream->reader);
        // The buffer in use is one of the ring.
        for (size_t i = 0; i < READ_RING; ++i)
            if (stream->read_ring[i] != stream->buffer)
                delete_buffer(stream->read_ring[i]);
    }
    bool closed = host_close(stream->file);
    bool ok = closed && !stream->failed;
    if (stream->owns_buffer)
        delete_buffer(stream->buffer);
    free_stream(stream);
    stream = nullptr;
    return ok;
}
