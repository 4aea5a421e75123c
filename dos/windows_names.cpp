// Windows's rules for names and command lines.
#include "windows_names.h"

#include <cstring>

#include "split_path.h"

namespace {

// The names Windows keeps for its devices, in any case and with any extension.
constexpr const char* RESERVED_NAMES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",   "COM4",
                                          "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",   "LPT3",
                                          "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};

// Gives c in upper case when it is a letter a to z, else unchanged.
char upper_case(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tells whether text[0, length) equals name, whatever the case of its letters.
bool equals_ignoring_case(const char* text, size_t length, const char* name) {
    if (std::strlen(name) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (upper_case(text[i]) != name[i])
            return false;
    return true;
}

// Tells whether path starts with prefix, a slash standing for a backslash.
bool starts_with(const char* path, const char* prefix) {
    for (; *prefix != '\0'; ++path, ++prefix)
        if (*path != *prefix && !(*prefix == '\\' && *path == '/'))
            return false;
    return true;
}

}  // namespace

size_t program_name_length(const char* line) {
    bool quoted = false;
    size_t length = 0;
    for (; line[length] != '\0'; ++length) {
        if (line[length] == '"')
            quoted = !quoted;
        else if ((line[length] == ' ' || line[length] == '\t') && !quoted)
            break;
    }
    return length;
}

bool is_device_name(const char* path) {
    if (starts_with(path, "\\\\?\\"))
        return false;
    if (starts_with(path, "\\\\.\\"))
        return true;
    // The name before its first dot counts, with the blanks that end it dropped.
    const char* final_part = path + final_component_start(path);
    size_t base = std::strcspn(final_part, ".");
    while (base > 0 && final_part[base - 1] == ' ')
        --base;
    for (const char* name : RESERVED_NAMES)
        if (equals_ignoring_case(final_part, base, name))
            return true;
    return false;
}

size_t opened_name_length(const char* path) {
    size_t length = std::strlen(path);
    size_t start = final_component_start(path);
    const char* final_part = path + start;
    if (std::strcmp(final_part, ".") == 0 || std::strcmp(final_part, "..") == 0)
        return length;
    while (length > start && (path[length - 1] == '.' || path[length - 1] == ' '))
        --length;
    return length;
}
