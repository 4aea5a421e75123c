// Splitting a DOS path into drive, directory, name and extension.
#ifndef QUORBE_DOS_SPLIT_PATH_H
#define QUORBE_DOS_SPLIT_PATH_H

#include <cstddef>

// How much of a path, and of each of its parts, counts.
constexpr size_t PATH_LIMIT = 80;
constexpr size_t DRIVE_LIMIT = 2;
constexpr size_t DIRECTORY_LIMIT = 65;
constexpr size_t NAME_LIMIT = 8;
constexpr size_t EXTENSION_LIMIT = 4;

// Tells whether c separates directories in a path: a backslash or a slash, on every host.
inline bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}

// The parts of a path, each a possibly empty string.
struct path_parts {
    char drive[DRIVE_LIMIT + 1];
    char directory[DIRECTORY_LIMIT + 1];
    char name[NAME_LIMIT + 1];
    char extension[EXTENSION_LIMIT + 1];
};

// Splits path into drive (C:), directory (up to its last \ or /), name and extension (from the
// last dot); leading blanks are skipped and each part is cut to its limit.
path_parts split_path(const char* path);

// Gives the length of the leading blanks and the drive of path, the part before its directory.
size_t directory_start(const char* path);

// Gives the length of the part of path before its final component (leading blanks, drive and
// directory), counting every character: a path longer than DOS allows is not cut.
size_t final_component_start(const char* path);

// Copies the extension of path's whole final component, however long, to extension (room for
// EXTENSION_LIMIT characters and a NUL): from its last dot, dot included, cut to EXTENSION_LIMIT
// characters; empty when it has no dot or is "." or "..".
void final_extension(const char* path, char* extension);

#endif
