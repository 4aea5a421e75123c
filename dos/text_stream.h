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

// Opens an existing regular file for reading; null when it cannot be opened.
text_stream* open_text_read(const char* path);

// Creates a new file for writing that only its owner may use; null on failure, with *taken set
// when the failure was that the name already exists.
text_stream* create_text_file(const char* path, bool* taken);

// Gives the stream a buffer of size bytes, or none at all when that memory cannot be had.
void set_stream_buffer(text_stream* stream, size_t size);

// Gives the next character of the text (0 to 255), or TEXT_END: carriage returns are skipped,
// and the first Ctrl-Z, the end of the file or a failed read ends the text.
int read_text_char(text_stream* stream);

// Points *text at the next characters, exactly as read_text_char would give them, up to and
// including the next line feed; gives their count, 0 at the end of the text. They stay valid
// until the next read.
size_t read_text_line(text_stream* stream, const unsigned char** text);

// Tells whether both streams have buffers that convert_text_block can use.
bool can_convert_blocks(const text_stream* input, const text_stream* output);

// Converts the next stretch of input's text into output as the tab filter does, scanning a
// bufferful at a time with the best vector unit there is: carriage returns are dropped, a tab
// becomes the blanks that reach the next stop of every tab_width columns (a power of two, at
// most 8), the blanks before a line end or the end of the text never reach the file, and a line
// feed goes out as CR LF. Gives false once the text has ended.
bool convert_text_block(text_stream* input, text_stream* output, long long tab_width);

// Writes one character; a line feed goes out as carriage return and line feed.
void write_text_char(text_stream* stream, int c);

// Writes size characters as write_text_char would, one after the other.
void write_text_block(text_stream* stream, const unsigned char* text, size_t size);

// Writes count copies of a character that is not a line feed.
void write_text_repeat(text_stream* stream, unsigned char c, size_t count);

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

// Writes a text to standard output: unbuffered on a character device, else buffered.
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
