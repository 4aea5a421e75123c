// Windows's rules for names and command lines, on every host: the program's name on a raw
// command line, device names, and the dots and blanks that end a name.
#include <gtest/gtest.h>

#include <string>

#include "dos/windows_names.h"
#include "support.h"

namespace {

// Checks three rules about names on plain strings, without opening a file: where the program's
// name ends on a raw command line, whether a path means a device, and how much of a path is left
// once the dots and blanks at its end are dropped. Each rule has a row type, a fixture and a
// table, and its test passes one string to the function and compares the answer. Two of the
// functions return a length, which the tests turn back into text so that a failure shows the words
// and not a number.
struct program_name_case {
    const char* name;
    const char* line;
    const char* rest;  // what follows the program's name
};

void PrintTo(const program_name_case& row, std::ostream* out) {
    *out << row.name;
}

class program_name_test : public testing::TestWithParam<program_name_case> {};

// The length is used as an offset into the same line, so what follows keeps the blank or tab that
// ended the name: "quorbe x.txt" gives 6 and leaves " x.txt". A length past the terminator would
// read outside the string.
TEST_P(program_name_test, ends_where_windows_ends_it) {
    const char* line = GetParam().line;
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(line + program_name_length(line), GetParam().rest);
}

// Quotes only switch whether a blank ends the name, and a backslash does not escape them. In C:\"a
// b\"c d the first quote opens, the second closes, and the blank after c ends the name, leaving "
// d". If the backslash did escape, the name would end at the blank after a. An unclosed quote
// takes everything up to the terminator, so nothing is left.
INSTANTIATE_TEST_SUITE_P(
    lines, program_name_test,
    testing::Values(program_name_case{"plain", "quorbe x.txt", " x.txt"},
                    program_name_case{"quoted_whole", "\"C:\\Program Files\\quorbe.exe\" x.txt", " x.txt"},
                    program_name_case{"quoted_in_the_middle", "C:\\\"Pro gram\"\\quorbe.exe x.txt", " x.txt"},
                    program_name_case{"backslash_before_a_quote_is_plain", "C:\\\"a b\\\"c d", " d"},
                    program_name_case{"tab_ends_it", "quorbe\tx.txt", "\tx.txt"},
                    program_name_case{"unclosed_quote_runs_to_the_end", "\"C:\\a b x.txt", ""},
                    program_name_case{"name_alone", "quorbe", ""}),
    row_name());

struct device_case {
    const char* name;
    const char* path;
    bool device;
};

void PrintTo(const device_case& row, std::ostream* out) {
    *out << row.name;
}

class device_name_test : public testing::TestWithParam<device_case> {};

// Takes the path as written, with its folders, prefix and extension, since each of these can
// change the answer.
TEST_P(device_name_test, tells_devices_from_files) {
    EXPECT_EQ(is_device_name(GetParam().path), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    names, device_name_test,
    testing::Values(
        device_case{"console", "CON", true}, device_case{"lower_case", "nul", true},
        device_case{"with_an_extension", "LPT1.TXT", true}, device_case{"in_a_directory", "sub\\AUX.txt", true},
        device_case{"after_a_slash", "C:/work/com9", true}, device_case{"blank_before_the_dot", "PRN .txt", true},
        device_case{"console_input", "CONIN$", true}, device_case{"console_output", "conout$.log", true},
        device_case{"named_pipe", "\\\\.\\pipe\\listener", true},
        device_case{"device_space_with_slashes", "//./COM1", true},
        device_case{"file_by_its_full_name", "\\\\?\\C:\\dir\\CON", false},
        // Every form of a port name that Windows opens as the port.
        device_case{"printer", "PRN", true}, device_case{"port", "COM3", true},
        device_case{"port_lower_case", "com2.txt", true}, device_case{"port_mixed_case", "Com9.c", true},
        device_case{"port_blank_before_the_dot", "COM7 .TXT", true},
        device_case{"port_blanks_before_the_dot", "COM7  .TXT", true},
        device_case{"superscript_two_port_text", "COM\xC2\xB2.TXT", true},
        device_case{"port_dot_at_the_end", "COM6.TXT.", true}, device_case{"port_in_a_folder", "sub\\COM5.TXT", true},
        device_case{"printer_port", "lpt2", true}, device_case{"printer_port_text", "LPT3.TXT", true},
        device_case{"printer_port_header", "Lpt9.H", true}, device_case{"printer_port_colon", "LPT1:", true},
        device_case{"port_colon", "COM8:", true}, device_case{"device_space", "\\\\.\\COM4", true},
        device_case{"device_space_slashes", "//./LPT4", true}, device_case{"object_space", "\\??\\LPT5", true},
        device_case{"verbatim_device", "\\\\?\\LPT6", true}, device_case{"verbatim_device_slashes", "//?/COM1", true},
        device_case{"auxiliary", "aux.c", true}, device_case{"superscript_port", "COM\xC2\xB9", true},
        device_case{"superscript_printer_port", "lpt\xC2\xB3.txt", true},
        device_case{"pipe_slashes", "//./pipe/listener.txt", true},
        device_case{"verbatim_pipe", "\\\\?\\pipe\\listener", true},
        device_case{"verbatim_pipe_slashes", "//?/pipe/listener", true},
        device_case{"object_space_pipe", "\\??\\PIPE\\listener", true},
        // The root of the object space reaches every device and pipe, in any case.
        device_case{"verbatim_object_root", "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\listener", true},
        device_case{"object_space_root", "\\??\\globalroot\\Device\\Serial0", true},
        device_case{"object_root_with_slashes", "//?/GlobalRoot/Device/Null", true},
        // After a verbatim prefix, a name in a folder is a file's.
        device_case{"verbatim_file_named_like_a_device", "\\\\?\\Z:\\dir\\NUL.TXT", false},
        device_case{"verbatim_file_with_slashes", "//?/Z:/dir/NUL.TXT", false},
        device_case{"object_space_file", "\\??\\Z:\\dir\\COM1.TXT", false},
        device_case{"longer_name", "CONSOLE.TXT", false}, device_case{"port_ten", "COM10", false},
        device_case{"port_zero", "LPT0", false}, device_case{"reserved_name_as_a_directory", "CON\\x.txt", false},
        device_case{"plain_file", "NOTES.TXT", false}),
    row_name());

struct opened_case {
    const char* name;
    const char* path;
    const char* opened;
};

void PrintTo(const opened_case& row, std::ostream* out) {
    *out << row.name;
}

class opened_name_test : public testing::TestWithParam<opened_case> {};

// The expected text is the kept front part of the path, as the function gives a length and the
// path itself is not changed.
TEST_P(opened_name_test, drops_the_dots_and_blanks_at_the_end) {
    EXPECT_EQ(std::string(GetParam().path, opened_name_length(GetParam().path)), GetParam().opened);
}

// Dots and blanks are dropped in any mixture: "NOTES.TXT . " goes from 12 characters to 9. A last
// part that is just . or .. is kept whole, because it names a directory; trimming it would turn ..
// into an empty name.
INSTANTIATE_TEST_SUITE_P(names, opened_name_test,
                         testing::Values(opened_case{"plain", "NOTES.TXT", "NOTES.TXT"},
                                         opened_case{"trailing_dot", "PROG.EXE.", "PROG.EXE"},
                                         opened_case{"dots_and_blanks", "NOTES.TXT . ", "NOTES.TXT"},
                                         opened_case{"in_a_directory", "sub\\READ.ME..", "sub\\READ.ME"},
                                         opened_case{"dot_directory_stays", "sub\\.", "sub\\."},
                                         opened_case{"dot_dot_stays", "..", ".."},
                                         opened_case{"inner_dots_stay", "a.b.c", "a.b.c"}),
                         row_name());

}  // namespace
