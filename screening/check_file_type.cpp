// File-type screening: text extensions pass, executables are refused, others are asked about.
#include "check_file_type.h"

#include <cstring>

#include "app/driver.h"
#include "dos/host.h"
#include "dos/split_path.h"

namespace {

constexpr const char* text_extensions[] = {
    ".C",   ".CPP", ".H",   ".HPP", ".RH",  ".IH",  ".TXT", ".ASM", ".PAS", ".BAT",
    ".CTL", ".CMD", ".LST", ".MAC", ".ANS", ".USE", ".KEY", ".HTM", ".SQL", ".INI",
};

constexpr const char* refused_extensions[] = {".EXE", ".COM", ".OBJ", ".DLL"};

constexpr int ESCAPE = 27;

// Gives c in upper case when it is a letter a to z, else unchanged.
int upper_case(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Tells whether extension equals one of the entries of table.
template <size_t count>
bool is_listed(const char* extension, const char* const (&table)[count]) {
    for (const char* entry : table)
        if (std::strcmp(extension, entry) == 0)
            return true;
    return false;
}

// Ends the program with the banner and the refusal of an executable, naming input_path.
[[noreturn]] void refuse_executable() {
    show_banner();
    print_message("Oops!  Quorbe cannot be used on EXE COM or OBJ files such as %s\n", input_path);
    fail_exit();
}

// Asks whether to go on with an unfamiliar type, until Y, N or Escape; returns on Y only.
void ask_to_continue() {
    print_message("Do you want to continue and expand the tabs anyway?  (Y)es (N)o  ");
    for (;;) {
        beep();
        flush_standard_output();
        int key = read_key();
        // Input that has run dry can never say yes.
        if (key < 0 || key == ESCAPE) {
            print_message("\nQuorbe aborted\n");
            fail_exit();
        }
        key = upper_case(key);
        if (key == 'N') {
            print_message("No\n");
            print_message("\nQuorbe aborted\n");
            fail_exit();
        }
        if (key == 'Y') {
            print_message("Yes\n");
            return;
        }
    }
}

}  // namespace

void upper_extension(const char* path, extension_text& upper) {
    // The final component counts whole, however long it and the path before it are.
    final_extension(path, upper);
    for (char* c = upper; *c != '\0'; ++c)
        *c = static_cast<char>(upper_case(static_cast<unsigned char>(*c)));
}

file_type type_by_name(const char* path, extension_text& extension) {
    // The name is judged as the host opens it (on Windows, PROG.EXE. opens PROG.EXE).
    char opened[HOST_PATH_SIZE];
    return type_by_own_name(host_opened_name(path, opened, sizeof opened) ? opened : path, extension);
}

file_type type_by_own_name(const char* path, extension_text& extension) {
    upper_extension(path, extension);
    if (is_listed(extension, text_extensions))
        return file_type::text;
    if (is_listed(extension, refused_extensions))
        return file_type::executable;
    return file_type::unfamiliar;
}

void check_file_type() {
    extension_text extension;
    file_type type = type_by_name(input_path, extension);
    if (type == file_type::text)
        return;
    if (type == file_type::executable)
        refuse_executable();
    print_message("Warning!\nQuorbe is not usually used on %s files such as %s\n", extension, input_path);
    ask_to_continue();
}

void check_link_target_type(const char* target) {
    extension_text extension;
    upper_extension(target, extension);
    if (is_listed(extension, refused_extensions))
        refuse_executable();
}
