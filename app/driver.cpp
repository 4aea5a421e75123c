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

// The byte-order marks that open a UTF-16 text, little-endian and big-endian.
constexpr unsigned char UTF16_MARKS[][2] = {{0xFF, 0xFE}, {0xFE, 0xFF}};

// Ends the run when the input is UTF-16 text, whose code units the conversion would break.
void refuse_utf16_text() {
    unsigned char start[sizeof UTF16_MARKS[0]];
    if (host_read_start(stream_file(input_stream), start, sizeof start) != sizeof start)
        return;
    for (const auto& mark : UTF16_MARKS) {
        if (start[0] == mark[0] && start[1] == mark[1]) {
            show_banner();
            print_message("Oops!  Quorbe cannot be used on UTF-16 files such as %s\n", input_path);
            fail_exit();
        }
    }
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

// Tries the work names after one directory prefix; true once work_stream is open, false to give
// the directory up.
bool create_work_file_in(const char* prefix) {
    for (unsigned number = 0; number <= LAST_WORK_NUMBER; ++number) {
        // A name that does not fit is given up with its directory, as if memory had run out.
        int length = std::snprintf(work_path, sizeof work_path, "%sTMP%u.$$$", prefix, number);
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

// Chooses work_path beside the file at file_path, or else in the current directory, and opens it.
void create_work_file(const std::string& file_path) {
    std::string prefix = host_directory_prefix(file_path.c_str());
    if (!create_work_file_in(prefix.c_str()) && !create_work_file_in("")) {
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

// Ends the reading and writing, noting which file was read and who owns it. The work file is
// then complete, with the input's owner, group and permissions, and on stable storage, or gone.
void finish_streams(host_file_facts* input_facts) {
    bool known = host_file_facts_of(stream_file(input_stream), input_facts);
    if (!close_text_stream(input_stream) || !known)
        abandon_work_file("Oops!  Cannot read file %s\n", input_path);
    // The work file takes the input's permissions only once the text is in it.
    if (!flush_text_stream(work_stream) || !host_take_facts(stream_file(work_stream), input_facts) ||
        !sync_text_stream(work_stream) || !close_text_stream(work_stream))
        abandon_work_file("Oops!  Cannot write work file %s\n", work_path);
}

// Puts the work file in the place of the file at file_path, if that is still the file that was
// read; on failure the input is left as it was and the converted text stays in the work file.
void replace_input_file(const std::string& file_path, const host_file_facts& input_facts) {
    if (!host_names_file(file_path.c_str(), &input_facts) || !host_replace(work_path, file_path.c_str())) {
        print_message("Oops!  Cannot replace %s; the converted text is in %s\n", input_path, work_path);
        fail_exit();
    }
    if (!host_sync_directory_of(file_path.c_str())) {
        print_message("Oops!  %s is converted, but its directory cannot be synced\n", input_path);
        fail_exit();
    }
}

}  // namespace

void show_banner() {
    print_glyphs(BANNER);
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
    host_start();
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
    refuse_utf16_text();
    check_file_type();
    // A symbolic link stays as it is: the file it leads to is the one rewritten.
    const std::string file_path = host_link_target(input_path);
    create_work_file(file_path);
    print_message("Converting tabs to spaces in %s ...\n", input_path);
    expand_tabs(input_stream, work_stream);
    host_file_facts input_facts;
    finish_streams(&input_facts);
    replace_input_file(file_path, input_facts);
    exit_program(0);
}
