// Windows's rules for names and command lines, apart from the calls, so that every host can test them.
#ifndef QUORBE_DOS_WINDOWS_NAMES_H
#define QUORBE_DOS_WINDOWS_NAMES_H

#include <cstddef>

// Gives where the arguments start on a raw Windows command line, past the program's own name:
// quotes open and close stretches anywhere in the name, a blank or tab outside a stretch ends
// it, and backslashes are plain characters.
size_t program_name_length(const char* line);

// Tells whether Windows opens path as a device or a pipe rather than a file: a name in the device
// space (\\.\ and the like), or a reserved name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9,
// CONIN$, CONOUT$, and the ports with a superscript digit), with or without an extension, blanks
// and dots before it and a colon after, in any directory. After \\?\ or \??\ only a name right
// after the prefix is a device, the pipe folder there holds pipes, and GLOBALROOT there is the
// whole device space.
bool is_device_name(const char* path);

// Gives the length of path as Windows opens it: without the dots and blanks that end its final
// component (a final "." or ".." stays as it is).
size_t opened_name_length(const char* path);

#endif
