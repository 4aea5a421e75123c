// The command driver: checks, messages and the in-place rewrite of one file.
#ifndef QUORBE_APP_DRIVER_H
#define QUORBE_APP_DRIVER_H

#include <cstddef>

#include "dos/text_stream.h"

// Room for a work name: a directory as long as the host's paths, and TMP65534.$$$.
constexpr size_t WORK_PATH_SIZE = HOST_PATH_SIZE + sizeof "TMP65534.$$$";

// The file named on the command line, as typed.
extern const char* input_path;

// The name of the work file, as it was built.
extern char work_path[WORK_PATH_SIZE];

// The input, open for reading, and the work file, open for writing; null until opened.
extern text_stream* input_stream;
extern text_stream* work_stream;

// Tells whether the first size bytes of a file begin with a UTF-16 byte-order mark, little-endian
// or big-endian.
bool begins_as_utf16(const unsigned char* start, size_t size);

// Writes the program's banner to standard output.
void show_banner();

// Writes one BEL to standard output.
void beep();

// Writes format to standard output with each %s replaced by the next of first and second.
void print_message(const char* format, const char* first = nullptr, const char* second = nullptr);

// Hands every failure message from now on (those that begin with "Oops!"), as printed, to sink
// as well.
void copy_failures_to(void (*sink)(const char* text, size_t size));

// Ends a failed run: a BEL, both streams closed, status 1.
[[noreturn]] void fail_exit();

// Converts the one file that the count arguments name in place and ends the program.
[[noreturn]] void run_quorbe(char** arguments, size_t count);

#endif
