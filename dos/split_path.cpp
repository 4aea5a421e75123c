// Splitting a DOS path into drive, directory, name and extension.
#include "split_path.h"

#include <cstring>

namespace {

// Copies at most limit characters of text[0, length) into part, ending it with a NUL.
void copy_part(char* part, size_t limit, const char* text, size_t length) {
    size_t kept = length < limit ? length : limit;
    std::memcpy(part, text, kept);
    // A part cut short has its NUL at part[limit], so part needs room for limit + 1 characters.
    part[kept] = '\0';
}

}  // namespace

path_parts split_path(const char* path) {
    path_parts parts;
    while (*path == ' ')
        ++path;
    // Whatever lies past PATH_LIMIT is ignored, so the final component of a longer path is taken
    // from what is left after the cut.
    size_t length = strnlen(path, PATH_LIMIT);

    size_t drive_end = length >= DRIVE_LIMIT && path[1] == ':' ? DRIVE_LIMIT : 0;
    size_t final_start = length;
    while (final_start > drive_end && !is_path_separator(path[final_start - 1]))
        --final_start;

    // A final "." or ".." names a directory, not a file.
    const char* final_part = path + final_start;
    size_t final_length = length - final_start;
    // Moving final_start to the end puts the dots in the directory part and leaves name and
    // extension empty.
    if ((final_length == 1 && final_part[0] == '.') ||
        (final_length == 2 && final_part[0] == '.' && final_part[1] == '.')) {
        final_start = length;
        final_length = 0;
    }

    // dot ends one past the last dot, or at 0 without one: "A.B.TXT" gives 4, so the name is "A.B"
    // and the extension ".TXT", its dot included.
    size_t dot = final_length;
    while (dot > 0 && final_part[dot - 1] != '.')
        --dot;
    size_t name_length = dot > 0 ? dot - 1 : final_length;

    copy_part(parts.drive, DRIVE_LIMIT, path, drive_end);
    copy_part(parts.directory, DIRECTORY_LIMIT, path + drive_end, final_start - drive_end);
    copy_part(parts.name, NAME_LIMIT, final_part, name_length);
    copy_part(parts.extension, EXTENSION_LIMIT, final_part + name_length, final_length - name_length);
    return parts;
}

// The index counts the leading blanks, as it is into path as given.
size_t directory_start(const char* path) {
    size_t start = 0;
    while (path[start] == ' ')
        ++start;
    if (path[start] != '\0' && path[start + 1] == ':')
        start += DRIVE_LIMIT;
    return start;
}

// A path ending in a separator gives the index of its NUL. A final "." or ".." still counts as a
// component here, unlike in split_path.
size_t final_component_start(const char* path) {
    size_t start = directory_start(path);
    for (size_t i = start; path[i] != '\0'; ++i)
        if (is_path_separator(path[i]))
            start = i + 1;
    return start;
}

// Searching only the final component keeps a dot in a directory's name from being taken for an
// extension's.
void final_extension(const char* path, char* extension) {
    const char* final_part = path + final_component_start(path);
    const char* dot = std::strrchr(final_part, '.');
    if (std::strcmp(final_part, ".") == 0 || std::strcmp(final_part, "..") == 0 || dot == nullptr)
        dot = "";
    copy_part(extension, EXTENSION_LIMIT, dot, strnlen(dot, EXTENSION_LIMIT));
}
