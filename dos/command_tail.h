// Splitting a DOS command tail into arguments.
#ifndef QUORBE_DOS_COMMAND_TAIL_H
#define QUORBE_DOS_COMMAND_TAIL_H

#include <cstddef>

// Gives the most arguments a tail of length characters can hold, for the room split_command_tail needs.
constexpr size_t most_arguments(size_t length) {
    return length / 2 + 1;
}

// Splits a command tail at runs of blanks and tabs; a double-quoted stretch is one argument
// without its quotes, and a backslash before a double quote makes it a literal quote. The
// arguments go to text, which has room for as many characters as tail and its end, one after
// the other, each ending in a NUL; arguments gets where each starts, and has room for
// most_arguments(strlen(tail)). Gives the number of arguments.
size_t split_command_tail(const char* tail, char* text, char** arguments);

#endif
