// Windows's rules for names and command lines.
#include "windows_names.h"

#include <cstring>

#include "split_path.h"

namespace {

// The names Windows keeps for its devices, in any case and with any extension; the ports with a
// superscript digit (in UTF-8) are devices on later versions of Windows.
constexpr const char* RESERVED_NAMES[] = {
    "CON",         "PRN",         "AUX",         "NUL",         "COM1",        "COM2",       "COM3",   "COM4",
    "COM5",        "COM6",        "COM7",        "COM8",        "COM9",        "LPT1",       "LPT2",   "LPT3",
    "LPT4",        "LPT5",        "LPT6",        "LPT7",        "LPT8",        "LPT9",       "CONIN$", "CONOUT$",
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};

// The prefixes that hand a path to Windows as it stands, with no name rule applied: after one of
// them only a name right after the prefix can be a device.
constexpr const char* VERBATIM_PREFIXES[] = {"\\\\?\\", "\\??\\"};

// The prefix of the device space, where every name is a device's or a pipe's.
constexpr const char* DEVICE_SPACE = "\\\\.\\";

// The folder of the named pipes, as the first name after a verbatim prefix.
constexpr const char* PIPES = "PIPE";

// The root of the object space, as the first name after a verbatim prefix: every device is there.
constexpr const char* OBJECT_ROOT = "GLOBALROOT";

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

// Tells whether a name is a device's: the part before its first dot or colon, with the blanks
// that end it dropped, is a reserved name.
bool is_reserved(const char* name) {
    size_t base = std::strcspn(name, ".:");
    while (base > 0 && name[base - 1] == ' ')
        --base;
    for (const char* reserved : RESERVED_NAMES)
        if (equals_ignoring_case(name, base, reserved))
            return true;
    return false;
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
    if (starts_with(path, DEVICE_SPACE))
        return true;
    for (const char* prefix : VERBATIM_PREFIXES) {
        if (!starts_with(path, prefix))
            continue;
        const char* rest = path + std::strlen(prefix);
        size_t first = std::strcspn(rest, "\\/");
        if (equals_ignoring_case(rest, first, OBJECT_ROOT))
            return true;
        if (rest[first] != '\0')
            return equals_ignoring_case(rest, first, PIPES);
        return is_reserved(rest);
    }
    return is_reserved(path + final_component_start(path));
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
