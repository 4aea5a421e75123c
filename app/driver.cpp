// The command driver: checks, messages and the in-place rewrite of one file.
#include "driver.h"

#include <cstdio>
#include <cstring>

#include "dos/host.h"
#include "filter/expand_tabs.h"
#include "screening/check_file_type.h"

const char* input_path = nullptr;
char work_path[WORK_PATH_SIZE];
text_stream* input_stream = nullptr;
text_stream* work_stream = nullptr;

namespace {

constexpr int DOS_VERSION_NEEDED = 3;

// Work names run from TMP0.$$$ to TMP65534.$$$ in each directory.
constexpr unsigned LAST_WORK_NUMBER = 65534;

constexpr char BANNER[] =
    "\n\xB0\xB1\xB2\xDB Quorbe 2.3 \xDB\xB2\xB1\xB0\n\n"
    "Expands every tab to the blanks that reach the next 8-column stop and\n"
    "drops the blanks and tabs at the ends of lines; lines end in CR LF.\n"
    "The named text file is rewritten in place.\n"
    "Usage:  QUORBE  Myfile.TXT\n"
    "\n";

// Tells whether the directory string ends so that a name can follow it directly.
bool ends_in_separator(const char* directory) {
    size_t length = std::strlen(directory);
    if (length == 0)
        return true;
    return is_path_separator(directory[length - 1]) || directory[length - 1] == ':';
}

// Gives the directory that holds the input: its drive and directory, "." when it has neither.
// The directory is taken whole, so that a path longer than DOS allows still names its own.
std::string input_directory() {
    std::string drive = split_path(input_path).drive;
    std::string directory(input_path + directory_start(input_path), input_path + final_component_start(input_path));
    if (drive.empty() && directory.empty())
        return ".";
    size_t length = directory.size();
    if (length > 1 && is_path_separator(directory[length - 1]))
        directory.pop_back();
    return drive + directory;
}

// Opens input_path with a full-sized buffer, or ends the program.
void open_input_file() {
    input_stream = open_text_read(input_path);
    if (input_stream == nullptr) {
        show_banner();
        print_message("Oops!  Cannot find file %s\n", input_path);
        fail_exit();
    }
    set_stream_buffer(input_stream, STREAM_BUFFER_SIZE);
}

// Tries the work names of one directory; true once work_stream is open, false to give it up.
bool create_work_file_in(const char* directory) {
    const char* separator = "";
    char host_separator[] = {host_path_separator(), '\0'};
    if (!ends_in_separator(directory))
        separator = host_separator;
    for (unsigned number = 0; number <= LAST_WORK_NUMBER; ++number) {
        // A name that does not fit is given up with its directory, as if memory had run out.
        int length = std::snprintf(work_path, sizeof work_path, "%s%sTMP%u.$$$", directory, separator, number);
        if (length < 0 || static_cast<size_t>(length) >= sizeof work_path)
            return false;
        name_probe probe = host_probe(work_path);
        if (probe == name_probe::unusable)
            return false;
        if (probe == name_probe::exists)
            continue;
        bool taken = false;
        work_stream = create_text_file(work_path, input_stream, &taken);
        if (work_stream != nullptr)
            return true;
        // A name that appeared since the probe is passed over like any other taken name.
        if (!taken) {
            print_message("Oops! Cannot open work file %s\n\a", work_path);
            exit_program(1);
        }
    }
    return false;
}

// Chooses work_path beside the input, or else in the current directory, and opens it.
void create_work_file() {
    std::string directory = input_directory();
    if (!create_work_file_in(directory.c_str()) && !create_work_file_in("")) {
        print_message("Oops!  Cannot create the temporary work file\n\a");
        exit_program(1);
    }
    set_stream_buffer(work_stream, STREAM_BUFFER_SIZE);
}

// Ends a run whose work file is incomplete: the input stays, the work file goes.
[[noreturn]] void abandon_work_file(const char* format, const char* name) {
    print_message(format, name);
    close_text_stream(work_stream);
    host_remove(work_path);
    fail_exit();
}

// Ends the reading and writing; the work file is on stable storage or gone.
void finish_streams() {
    if (!close_text_stream(input_stream))
        abandon_work_file("Oops!  Cannot read file %s\n", input_path);
    if (!sync_text_stream(work_stream) || !close_text_stream(work_stream))
        abandon_work_file("Oops!  Cannot write work file %s\n", work_path);
}

// Puts the work file in the input's place; on failure both names are left as they are.
void replace_input_file() {
    if (!host_remove(input_path) || !host_rename_new(work_path, input_path)) {
        print_message("Oops!  Cannot replace %s; the converted text is in %s\n", input_path, work_path);
        fail_exit();
    }
}

}  // namespace

void show_banner() {
    print_text(BANNER);
}

void beep() {
    print_text("\a");
}

void print_message(const char* format, const char* first, const char* second) {
    std::string text;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            text += first != nullptr ? first : "";
            first = second;
            second = nullptr;
            ++p;
        } else {
            text += *p;
        }
    }
    print_text(text.c_str());
}

void fail_exit() {
    beep();
    close_text_stream(input_stream);
    close_text_stream(work_stream);
    exit_program(1);
}

void run_quorbe(const std::vector<std::string>& arguments) {
    if (os_major_version() < DOS_VERSION_NEEDED) {
        show_banner();
        print_message("Oops!  DOS 3.0 or later needed\n");
        fail_exit();
    }
    if (arguments.size() != 1) {
        show_banner();
        print_message("Oops!  usage:  QUORBE  Myfile.TXT\n");
        fail_exit();
    }
    input_path = arguments[0].c_str();
    open_input_file();
    check_file_type();
    create_work_file();
    print_message("Converting tabs to spaces in %s ...\n", input_path);
    expand_tabs(input_stream, work_stream);
    finish_streams();
    replace_input_file();
    exit_program(0);
}
