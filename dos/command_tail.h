// Splitting a DOS command tail into arguments.
#ifndef QUORBE_DOS_COMMAND_TAIL_H
#define QUORBE_DOS_COMMAND_TAIL_H

#include <string>
#include <vector>

// Splits a command tail at runs of blanks and tabs; a double-quoted stretch is one argument
// without its quotes, and a backslash before a double quote makes it a literal quote.
std::vector<std::string> split_command_tail(const char* tail);

#endif
