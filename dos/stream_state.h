// The inside of a DOS text stream, shared by the files that make up the streams.
#ifndef QUORBE_DOS_STREAM_STATE_H
#define QUORBE_DOS_STREAM_STATE_H

#include <cstddef>

#include "host.h"

// The buffers of a stream written in the background: one being filled while the others are written.
constexpr size_t WRITE_RING = HOST_WRITER_DEPTH + 1;

// The buffers of a stream read ahead: one being taken from while the others are read.
constexpr size_t READ_RING = HOST_READER_DEPTH + 1;

// Reading, the buffer holds text ready to deliver in [start, stop), then the bytes read from the
// file and not looked at yet in [raw, raw_end). Writing, it holds stop bytes to write out.
struct text_stream {
    host_file file;
    bool writing;
    bool text_ended;   // the end mark: nothing more is delivered
    bool ctrl_z_seen;  // the file is read no further
    bool failed;       // the error mark
    bool owns_buffer;
    unsigned char* buffer;
    size_t size;
    size_t start;
    size_t stop;
    size_t raw;
    size_t raw_end;
    unsigned char single;
    // Writing in the background: the thread that writes, and the buffers the stream fills in
    // turn while it writes the ones before.
    host_writer* writer;
    unsigned char* ring[WRITE_RING];
    size_t ring_at;
    // Reading ahead: the thread that reads, and the buffers it reads into in turn, of which the
    // stream's buffer is the one taken last.
    host_reader* reader;
    unsigned char* read_ring[READ_RING];
    // Comparing: the stream reads its file and compares each write-out with the next bytes it
    // holds, instead of writing.
    bool comparing;
    bool differs;
};

constexpr unsigned char LINE_FEED = 10;
constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char CTRL_Z = 26;

// Gives a new buffer of size bytes, with STREAM_SLACK zero bytes past its end, or null when the
// memory cannot be had.
unsigned char* new_buffer(size_t size);

// Gives back a buffer that new_buffer gave; null is no buffer.
void delete_buffer(unsigned char* buffer);

// Gives a reserved buffer again for size bytes, its slack zero, where it is large enough; null for
// one from the heap or one too small, which the caller keeps.
unsigned char* reuse_buffer(unsigned char* buffer, size_t size);

// Gives a zeroed stream, or null when the memory cannot be had.
text_stream* allocate_stream();

// Gives back a stream that allocate_stream gave.
void free_stream(text_stream* stream);

// Reads the next bufferful once everything read before is used, cut at the first Ctrl-Z unless the
// caller looks for it itself; false when the file has no more.
bool fill_raw(text_stream* stream, bool cut_at_ctrl_z = true);

// Hands the bytes the buffer holds to the host; a short write sets the error mark.
void flush_buffer(text_stream* stream);

// Writes out a full buffer; gives how many bytes, at most wanted, now fit in it.
size_t make_room(text_stream* stream, size_t wanted);

// Appends bytes that need no widening to the buffer, writing it out whenever it fills.
void put_bytes(text_stream* stream, const unsigned char* bytes, size_t size);

#endif
