// The command driver: checks, messages and the in-place rewrite of one file.
#include "driver.h"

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

// A file this large is written by a second thread while the next bufferful is converted: below
// it, starting the thread costs more than the writes it takes over save.
constexpr uint64_t BACKGROUND_WRITE_SIZE = 5 << 20;

// Work names run from TMP0.$$$ to TMP65534.$$$ in each directory.
constexpr unsigned LAST_WORK_NUMBER = 65534;

constexpr char BANNER[] = "\n\xB0\xB1\xB2\xDB Quorbe 2.3 \xDB\xB2\xB1\xB0\n\n"
                          "Expands every tab to the blanks that reach the next 8-column stop and\n"
                          "drops the blanks and tabs at the ends of lines; lines end in CR LF.\n"
                          "The named text file is rewritten in place.\n"
                          "Usage:  QUORBE  Myfile.TXT\n"
                          "\n";

// The byte-order marks that open a UTF-16 text, little-endian and big-endian.
constexpr unsigned char UTF16_MARKS[][2] = {{0xFF, 0xFE}, {0xFE, 0xFF}};

// Reports the input as not found, as every failed open is, and ends the program.
[[noreturn]] void input_not_found() {
    show_banner();
    print_message("Oops!  Cannot find file %s\n", input_path);
    fail_exit();
}

// Ends the run when the input is UTF-16 text, whose code units the conversion would break.
void refuse_utf16_text() {
    unsigned char start[sizeof UTF16_MARKS[0]];
    long got = peek_text_start(input_stream, start, sizeof start);
    if (got < 0) {
        print_message("Oops!  Cannot read file %s\n", input_path);
        fail_exit();
    }
    if (begins_as_utf16(start, static_cast<size_t>(got))) {
        show_banner();
        print_message("Oops!  Quorbe cannot be used on UTF-16 files such as %s\n", input_path);
        fail_exit();
    }
}

// Opens file_path, the file input_path leads to, with a full-sized buffer, and notes what the
// file is as it is opened; or ends the program. The file must be the one the host itself reaches
// through input_path.
void open_input_file(const char* file_path, host_file_facts* facts) {
    input_stream = open_text_read(file_path, facts);
    if (input_stream == nullptr || !host_leads_to(input_path, facts))
        input_not_found();
    set_stream_buffer(input_stream, STREAM_BUFFER_SIZE);
}

// Tells whether two facts describe the same file.
bool same_file(const host_file_facts& a, const host_file_facts& b) {
    return a.volume == b.volume && a.index == b.index && a.index_high == b.index_high;
}

// Tells whether two facts describe the same file with the same data: its size and the time its
// data last changed.
bool same_data(const host_file_facts& a, const host_file_facts& b) {
    return same_file(a, b) && a.size == b.size && a.modified == b.modified;
}

// Tells whether two facts describe the same file, with nothing about it changed.
bool untouched(const host_file_facts& a, const host_file_facts& b) {
    return same_data(a, b) && a.changed == b.changed;
}

// What a check of a name found: the file expected, something else or nothing, or no answer.
enum class name_check { holds, other, unknown };

// Checks whether path names a regular file that matches expected as match tells.
name_check check_name(const char* path, const host_file_facts& expected,
                      bool (*match)(const host_file_facts&, const host_file_facts&)) {
    host_file_facts found;
    switch (host_look_at_name(path, &found)) {
    case name_look::failed: return name_check::unknown;
    case name_look::absent: return name_check::other;
    case name_look::found: break;
    }
    return found.regular && match(found, expected) ? name_check::holds : name_check::other;
}

// Tells whether path names a regular file that matches expected as match tells.
bool name_holds(const char* path, const host_file_facts& expected,
                bool (*match)(const host_file_facts&, const host_file_facts&)) {
    return check_name(path, expected, match) == name_check::holds;
}

// What a work name has before and after its number.
constexpr char WORK_NAME_START[] = "TMP";
constexpr char WORK_NAME_END[] = ".$$$";
constexpr unsigned DECIMAL_BASE = 10;

// Puts prefix, TMP, number and .$$$ in work_path; false when they do not fit. The digits are
// made here: printf's code is many pages, each a page fault in a short run.
bool make_work_name(const char* prefix, unsigned number) {
    char digits[sizeof "65534"];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % DECIMAL_BASE);
        number /= DECIMAL_BASE;
    } while (number != 0);
    size_t length = std::strlen(prefix);
    if (length + (sizeof WORK_NAME_START - 1) + count + sizeof WORK_NAME_END > sizeof work_path)
        return false;
    char* out = work_path;
    std::memcpy(out, prefix, length);
    out += length;
    std::memcpy(out, WORK_NAME_START, sizeof WORK_NAME_START - 1);
    out += sizeof WORK_NAME_START - 1;
    while (count > 0)
        *out++ = digits[--count];
    std::memcpy(out, WORK_NAME_END, sizeof WORK_NAME_END);
    return true;
}

// Tries the work names after one directory prefix; true once work_stream is open, false to give
// the directory up.
bool create_work_file_in(const char* prefix) {
    for (unsigned number = 0; number <= LAST_WORK_NUMBER; ++number) {
        // A name that does not fit is given up with its directory, as if memory had run out.
        if (!make_work_name(prefix, number))
            return false;
        name_probe probe = host_probe(work_path);
        if (probe == name_probe::unusable)
            return false;
        if (probe == name_probe::exists)
            continue;
        bool taken = false;
        work_stream = create_text_file(work_path, &taken);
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
void create_work_file(const char* file_path) {
    char prefix[HOST_PATH_SIZE];
    bool beside = host_directory_prefix(file_path, prefix, sizeof prefix) && create_work_file_in(prefix);
    if (!beside && !create_work_file_in("")) {
        print_message("Oops!  Cannot create the temporary work file\n\a");
        exit_program(1);
    }
    set_stream_buffer(work_stream, STREAM_BUFFER_SIZE);
}

// Ends a run whose work file is incomplete: the input stays, the work file goes.
[[noreturn]] void abandon_work_file(const char* format, const char* name) {
    print_message(format, name);
    close_text_stream(work_stream);
    host_keep_new_file();
    host_remove(work_path);
    fail_exit();
}

// Ends the reading and writing. The work file is then complete, with the input's permissions,
// access list and attributes, and on stable storage, or gone; *work_facts tells which file it
// is. Gives false when the input's owner or group could not be given to it.
bool finish_streams(const host_file_facts& input_facts, host_file_facts* work_facts) {
    if (stream_failed(input_stream))
        abandon_work_file("Oops!  Cannot read file %s\n", input_path);
    // The work file takes the input's facts only once the text is in it.
    carried taken = carried::failed;
    if (flush_text_stream(work_stream))
        taken = host_take_facts(stream_file(work_stream), stream_file(input_stream), &input_facts);
    if (taken == carried::failed || !sync_text_stream(work_stream) ||
        !host_file_facts_of(stream_file(work_stream), work_facts) || !close_text_stream(work_stream))
        abandon_work_file("Oops!  Cannot write work file %s\n", work_path);
    return taken == carried::all;
}

// Ends a run whose converted text stays in the work file beside the file at path, the input's
// name left alone; the work file grants no more than the input grants now.
[[noreturn]] void keep_input(const char* path) {
    // The work file holds the converted text now: no signal may remove it.
    host_keep_new_file();
    (void)host_narrow_to(work_path, path);
    print_message("Oops!  Cannot replace %s; the converted text is in %s\n", input_path, work_path);
    fail_exit();
}

// Ends a run in which another program put a file of its own under the work name.
[[noreturn]] void work_file_changed() {
    print_message("Oops!  Cannot replace %s; %s was changed by another program\n", input_path, work_path);
    fail_exit();
}

// Tells whether the input is still as it was read, by its name and by its open file.
bool input_unchanged(const char* path, const host_file_facts& read) {
    host_file_facts open_now;
    return name_holds(path, read, untouched) && host_file_facts_of(stream_file(input_stream), &open_now) &&
           untouched(open_now, read);
}

// Puts the work file in the place of the file at file_path, if that is still the file that was
// read, unchanged, and its owner could be kept; otherwise the name is left to what it holds and
// the converted text stays in the work file. A save that another program makes meanwhile is
// never overwritten: after the exchange the old file must be under the work name, unchanged, or
// the names are swapped back. The message says what the work name holds in the end.
void replace_input_file(const char* path, const host_file_facts& input_facts, const host_file_facts& work_facts,
                        bool owner_kept) {
    if (!owner_kept || !host_may_write(path) || !input_unchanged(path, input_facts))
        keep_input(path);
    // From here on the work name holds the whole converted text or the input's old one. A signal
    // that ends the program waits until the old text is gone, so that it never leaves the old
    // text under the work name.
    host_hold_ending_signals(true);
    host_keep_new_file();
    bool old_text_left = false;
    switch (host_exchange(work_path, path)) {
    case exchange_result::exchanged: {
        name_check converted = check_name(path, work_facts, same_file);
        if (converted != name_check::holds) {
            // Another file took the work name before the exchange, or no look told: the input goes
            // back where the work name holds it, or where neither name could be looked at.
            name_check old = check_name(work_path, input_facts, same_file);
            if (old == name_check::holds || (old == name_check::unknown && converted == name_check::unknown))
                host_exchange(work_path, path);
            // Only a name seen to hold another file was changed by another program.
            if (converted == name_check::unknown && old != name_check::other)
                keep_input(path);
            work_file_changed();
        }
        if (!name_holds(work_path, input_facts, same_data)) {
            // The input changed meanwhile: it goes back under its name, as it now is.
            host_exchange(work_path, path);
            keep_input(path);
        }
        // The old text is whole under the work name until here, should the system stop.
        old_text_left = !host_remove(work_path);
        break;
    }
    case exchange_result::unsupported:
        // A rename has nothing to check afterwards; some hosts rename over no file held open.
        close_text_stream(input_stream);
        if (!host_replace(work_path, path))
            keep_input(path);
        break;
    case exchange_result::failed: keep_input(path);
    }
    host_hold_ending_signals(false);
    bool synced = host_sync_directory_of(path);
    if (old_text_left) {
        print_message("Oops!  %s is converted; its old text is left in %s\n", input_path, work_path);
        fail_exit();
    }
    if (!synced) {
        print_message("Oops!  %s is converted, but its directory cannot be synced\n", input_path);
        fail_exit();
    }
}

// Where a failure message goes besides standard output; null for nowhere.
void (*failure_sink)(const char* text, size_t size) = nullptr;

// What every failure message begins with.
constexpr char FAILURE_MARK[] = "Oops!";

// Room for a failure message: its text and two names.
constexpr size_t FAILURE_TEXT_SIZE = 2 * WORK_PATH_SIZE + 256;

// Puts size bytes of text at the end of out (held bytes of it), as many as fit.
void append_cut(char* out, size_t& held, const char* text, size_t size) {
    size_t room = FAILURE_TEXT_SIZE - held;
    size_t taken = size < room ? size : room;
    std::memcpy(out + held, text, taken);
    held += taken;
}

// Hands put(text, size) each piece of the message that format makes with each %s replaced by the
// next of first and second, in order.
template <class Put>
void put_pieces(const char* format, const char* first, const char* second, Put put) {
    for (const char* p = format;;) {
        const char* mark = std::strstr(p, "%s");
        if (mark == nullptr) {
            put(p, std::strlen(p));
            return;
        }
        put(p, static_cast<size_t>(mark - p));
        if (first != nullptr)
            put(first, std::strlen(first));
        first = second;
        second = nullptr;
        p = mark + 2;
    }
}

// Hands the failure message that format and the names make to the failure sink.
void copy_failure(const char* format, const char* first, const char* second) {
    static char text[FAILURE_TEXT_SIZE];
    size_t held = 0;
    put_pieces(format, first, second, [&](const char* piece, size_t size) { append_cut(text, held, piece, size); });
    failure_sink(text, held);
}

}  // namespace

bool begins_as_utf16(const unsigned char* start, size_t size) {
    for (const auto& mark : UTF16_MARKS)
        if (size >= sizeof mark && start[0] == mark[0] && start[1] == mark[1])
            return true;
    return false;
}

void show_banner() {
    print_glyphs(BANNER);
}

void beep() {
    print_text("\a");
}

void copy_failures_to(void (*sink)(const char* text, size_t size)) {
    failure_sink = sink;
}

void print_message(const char* format, const char* first, const char* second) {
    if (failure_sink != nullptr && std::strncmp(format, FAILURE_MARK, sizeof FAILURE_MARK - 1) == 0)
        copy_failure(format, first, second);
    // The message goes out whole, as one text: each piece is held until the last.
    put_pieces(format, first, second, print_bytes);
    print_text("");
}

void fail_exit() {
    beep();
    close_text_stream(input_stream);
    close_text_stream(work_stream);
    exit_program(1);
}

void run_quorbe(char** arguments, size_t count) {
    host_start();
    if (os_major_version() < DOS_VERSION_NEEDED) {
        show_banner();
        print_message("Oops!  DOS 3.0 or later needed\n");
        fail_exit();
    }
    if (count != 1) {
        show_banner();
        print_message("Oops!  usage:  QUORBE  Myfile.TXT\n");
        fail_exit();
    }
    input_path = arguments[0];
    // The name is looked up once: the links are followed here, and the file, the work file, every
    // check and the replace go by the name they lead to.
    char file_path[HOST_PATH_SIZE];
    if (!host_link_target(input_path, file_path, sizeof file_path))
        input_not_found();
    host_file_facts input_facts;
    open_input_file(file_path, &input_facts);
    refuse_utf16_text();
    if (std::strcmp(file_path, input_path) != 0)
        check_link_target_type(file_path);
    check_file_type();
    // The answer to the question may have taken a while: the name must still lead to the file.
    host_file_facts found;
    if (!host_name_facts(file_path, &found))
        input_not_found();
    if (!found.regular || !same_file(found, input_facts)) {
        print_message("Oops!  %s changed while Quorbe ran; nothing was written\n", input_path);
        fail_exit();
    }
    create_work_file(file_path);
    if (input_facts.size >= BACKGROUND_WRITE_SIZE) {
        write_in_background(work_stream);
        read_ahead(input_stream);
    }
    print_message("Converting tabs to spaces in %s ...\n", input_path);
    expand_tabs(input_stream, work_stream);
    host_file_facts work_facts;
    bool owner_kept = finish_streams(input_facts, &work_facts);
    replace_input_file(file_path, input_facts, work_facts, owner_kept);
    close_text_stream(input_stream);
    exit_program(0);
}
