// File-type screening: judges the input by its extension before anything is written.
#ifndef QUORBE_SCREENING_CHECK_FILE_TYPE_H
#define QUORBE_SCREENING_CHECK_FILE_TYPE_H

#include "dos/split_path.h"

// An extension, dot included, and its end.
using extension_text = char[EXTENSION_LIMIT + 1];

// What a file's extension makes it: a text, an executable that is refused, or a type to ask about.
enum class file_type { text, executable, unfamiliar };

// Puts the extension of path's final component in upper case in extension.
void upper_extension(const char* path, extension_text& extension);

// Gives what check_file_type judges the file at path to be, asking nothing, and puts its extension
// in upper case in extension.
file_type type_by_name(const char* path, extension_text& extension);

// Gives what the extension of path's final component makes the file, as the name stands (a name
// that is opened exactly, whatever the host's rules would make of it), and puts it in upper case
// in extension.
file_type type_by_own_name(const char* path, extension_text& extension);

// Returns when input_path has a text extension or the user agrees to go on; otherwise
// ends the program.
void check_file_type();

// Ends the program with the refusal that check_file_type gives an executable when target, the
// file that input_path's links lead to, has a refused extension; returns otherwise.
void check_link_target_type(const char* target);

#endif
