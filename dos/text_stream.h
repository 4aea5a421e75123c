// DOS text streams: buffered files and standard output with the byte rules of DOS text mode.
#ifndef QUORBE_DOS_TEXT_STREAM_H
#define QUORBE_DOS_TEXT_STREAM_H

#include <cstddef>

#include "host.h"

// The buffer size the conversion asks for on each of its two file streams.
constexpr size_t STREAM_BUFFER_SIZE = 20480;

// What read_text_char gives at the end of the text.
constexpr int TEXT_END = -1;

// An open file read or written in text mode; a null pointer stands for no stream.
struct text_stream;

// Opens an existing regular file for reading, with its facts as it was opened in *facts unless
// facts is null; null when it cannot be opened.
text_stream* open_text_read(const char* path, host_file_facts* facts = nullptr);

// Makes a stream that reads the open host file (or writes it, where writing is set), such as
// standard input or output; null when memory is short.
text_stream* open_text_stream(host_file file, bool writing);

// Creates a new file for writing that only its owner may use; null on failure, with *taken set
// when the failure was that the name already exists.
text_stream* create_text_file(const char* path, bool* taken);

// Opens an existing regular file as a stream to write to that compares what is written out with
// the bytes the file holds, and writes nothing; null when it cannot be opened.
text_stream* open_text_compare(const char* path);

// Writes out a comparing stream's buffer and tells whether what was written differs from the
// file, in a byte or in length. A failed read sets the error mark.
bool text_differs(text_stream* image);

// Gives the stream a buffer of size bytes, or none at all when that memory cannot be had.
void set_stream_buffer(text_stream* stream, size_t size);

// Gives the next character of the text (0 to 255), or TEXT_END: carriage returns are skipped,
// and the first Ctrl-Z, the end of the file or a failed read ends the text.
int read_text_char(text_stream* stream);

// Points *text at the next characters, exactly as read_text_char would give them, up to and
// including the next line feed; gives their count, 0 at the end of the text. They stay valid
// until the next read.
size_t read_text_line(text_stream* stream, const unsigned char** text);

// Writes one character; a line feed goes out as carriage return and line feed.
void write_text_char(text_stream* stream, int c);

// Writes size characters as write_text_char would, one after the other.
void write_text_block(text_stream* stream, const unsigned char* text, size_t size);

// Writes count copies of a character that is not a line feed.
void write_text_repeat(text_stream* stream, unsigned char c, size_t count);

// The buffers a stream lends to a filter that applies the text-mode rules itself in one pass,
// as a std::streambuf has get and put areas. Every buffer is followed by STREAM_SLACK bytes that
// may be read (zero past the bytes read) and written.
constexpr size_t STREAM_SLACK = 128;

// A stretch of a stream's buffer.
struct lent_bytes {
    unsigned char* begin;
    unsigned char* end;
};

// Gives the size of the buffer the stream can lend: 0 when it has none of its own, or holds text
// that read_text_char has not delivered yet.
size_t lendable_size(const text_stream* stream);

// Gives the bytes read from the input's file and not looked at yet, as the file holds them: no
// text-mode rule is applied to them.
lent_bytes raw_bytes(text_stream* input);

// Marks the first count of the raw bytes as looked at.
void take_raw_bytes(text_stream* input, size_t count);

// Reads the next bufferful of raw bytes once all are looked at; false at the end of the file, or
// after a failed read, which sets the error mark.
bool read_raw_bytes(text_stream* input);

// Ends the text where the raw bytes looked at end (a Ctrl-Z stands there): nothing is read after.
void end_text_here(text_stream* input);

// Gives the start of the output's buffer, which holds the text not yet written out.
unsigned char* output_start(text_stream* output);

// Gives the free room at the end of the output's buffer. A buffer lent for writing has room for
// OUTPUT_ROOM_FACTOR times its size, so that a filter can write out whole bufferfuls and hold
// back what follows one.
lent_bytes output_room(text_stream* output);

// How much room a buffer for writing has, in multiples of its size.
constexpr size_t OUTPUT_ROOM_FACTOR = 2;

// Gives the size of the output's buffer, which every write-out but the last fills.
size_t output_unit(const text_stream* output);

// Tells the stream that its buffer now holds used bytes of text from its start: more than before,
// or fewer when the filter took back bytes not yet written out.
void commit_output(text_stream* output, size_t used);

// Writes out all the buffer holds but its last keep bytes, which move to its start; gives how
// many bytes went out. A failed write sets the error mark. Writing out and closing hand the file
// at most a bufferful at a time.
size_t write_out_keeping(text_stream* output, size_t keep);

// Copies the first bytes of the input's text, as the file holds them, to bytes (at most size),
// reading its first bufferful if nothing has been read yet; gives their count, or -1 when that
// read failed. What is read stays for the text.
long peek_text_start(text_stream* input, unsigned char* bytes, size_t size);

// Hands the output's write-outs to a second thread, which writes one bufferful while the next is
// filled, where the host can; otherwise the stream goes on writing them itself.
void write_in_background(text_stream* output);

// Has the input stream read ahead on a second thread where the host can, from where it stands,
// into buffers of its size; every bufferful is taken in order, and a failed read is met where the
// stream would have made it.
void read_ahead(text_stream* input);

// Gives the host file that the stream reads or writes.
host_file stream_file(const text_stream* stream);

// Tells whether a read or a write of the stream has failed (its error mark).
bool stream_failed(const text_stream* stream);

// Writes out what the buffer holds; false once a write of the stream has failed.
bool flush_text_stream(text_stream* stream);

// Writes out the buffer and asks the host to put the file on stable storage; false on failure.
bool sync_text_stream(text_stream* stream);

// Writes out the buffer and closes the file, leaving the pointer null; false when a read or
// write failed or the close did. Closing no stream does nothing and succeeds.
bool close_text_stream(text_stream*& stream);

// Writes size bytes of a message to standard output, to go out with the next print_text.
void print_bytes(const char* text, size_t size);

// Writes a text to standard output, and with it what print_bytes held: at once on a character
// device, else buffered.
void print_text(const char* text);

// Writes a text whose shading characters (bytes 0xB0, 0xB1, 0xB2 and 0xDB of the DOS code page)
// are meant as glyphs: as they stand, except at a terminal that shows UTF-8, where those four
// go out as their UTF-8 forms.
void print_glyphs(const char* text);

// Writes out what standard output holds, so that it is seen before a key is read.
void flush_standard_output();

// Writes out standard output, restores the console and ends the process with the status.
[[noreturn]] void exit_program(int status);

#endif
