// The tree companion: walks the paths, screens each file, and converts the ones taken in
// processes of their own, or compares them with their conversion in this one.
#include "tree/tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/driver.h"
#include "dos/host.h"
#include "dos/split_path.h"
#include "dos/text_stream.h"
#include "filter/expand_tabs.h"
#include "screening/check_file_type.h"

namespace {

constexpr int STATUS_DONE = 0;
constexpr int STATUS_NOT_DONE = 1;
constexpr int STATUS_USAGE = 2;

// A NUL byte this early in a file makes it binary.
constexpr size_t BINARY_SNIFF_SIZE = 8192;

// The progress line is drawn again at most this often, in nanoseconds.
constexpr int64_t PROGRESS_INTERVAL = 100000000;
constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

// Directories of version control, never entered.
constexpr const char* UNENTERED[] = {".git", ".hg", ".svn"};

// What a job for a file of an extension named by --also answers quorbe's question with.
constexpr const char YES[] = "Y";

constexpr char USAGE[] = "usage:  quorbe-tree [--check] [--jobs N] [--also .EXT[,.EXT...]] PATH...\n";

// A file to convert or check: its path as named or met in the walk, the path that opens it (the
// file a named link leads to), and whether quorbe's question is to be answered yes.
struct taken_file {
    std::string path;
    std::string open_path;
    bool answer_yes;
};

// Which file a name holds: its volume and its number there.
using identity = std::tuple<uint64_t, uint64_t, uint64_t>;

// One run: what was asked, what the walk found, and the counts the summary gives.
struct tree_run {
    bool check = false;
    size_t jobs = 0;
    std::vector<std::string> also;
    std::vector<taken_file> taken;
    std::map<identity, std::string> seen;
    size_t done = 0;
    size_t changed = 0;
    size_t clean = 0;
    size_t skipped = 0;
    size_t failed = 0;
    // The progress line: shown at a terminal only, its width while shown, and its times.
    bool at_terminal = false;
    size_t progress_width = 0;
    int64_t started = 0;
    int64_t drawn = 0;
};

// Takes the progress line off the screen, so that a line can be printed in its place.
void clear_progress(tree_run& run) {
    if (run.progress_width == 0)
        return;
    std::string blank = "\r" + std::string(run.progress_width, ' ') + "\r";
    print_text(blank.c_str());
    run.progress_width = 0;
}

// Draws the progress line at a terminal, unless it was drawn a moment ago.
void show_progress(tree_run& run) {
    if (!run.at_terminal)
        return;
    int64_t now = host_clock();
    if (now - run.drawn < PROGRESS_INTERVAL)
        return;
    run.drawn = now;
    int64_t spent = now - run.started;
    unsigned long long rate =
        spent > 0 ? static_cast<unsigned long long>(run.done * static_cast<double>(NANOSECONDS_PER_SECOND) / spent) : 0;
    char line[96];
    int width = std::snprintf(line, sizeof line, "\r%zu of %zu files, %llu files/s", run.done, run.taken.size(), rate);
    clear_progress(run);
    print_text(line);
    run.progress_width = width > 1 ? static_cast<size_t>(width - 1) : 0;
}

// Prints one line of the run's report, with the progress line out of its way.
void report(tree_run& run, const char* format, const char* first, const char* second = nullptr) {
    clear_progress(run);
    print_message(format, first, second);
}

// Reports a file passed over and why.
void skip(tree_run& run, const char* path, const char* why, const char* detail = nullptr) {
    ++run.skipped;
    std::string format = std::string("skipped: %s (") + why + ")\n";
    report(run, format.c_str(), path, detail);
}

// Reports a file that was not converted or checked, with quorbe's message.
void fail(tree_run& run, const char* path, const char* message) {
    ++run.failed;
    report(run, run.check ? "not checked: %s: %s\n" : "not converted: %s: %s\n", path, message);
}

// Gives a message of quorbe's with %s filled in by path.
std::string message_for(const char* format, const char* path) {
    constexpr char MARK[] = "%s";
    std::string message = format;
    size_t at = message.find(MARK);
    if (at != std::string::npos)
        message.replace(at, sizeof MARK - 1, path);
    return message;
}

// Gives the message that a conversion wrote: its line that begins with "Oops!", without the
// BEL, the carriage return or the line feed.
std::string message_of(const char* output, int status) {
    const char* start = std::strstr(output, "Oops!");
    if (start == nullptr) {
        char ended[64];
        std::snprintf(ended, sizeof ended,
                      status < 0 ? "Oops!  quorbe was ended by a signal" : "Oops!  quorbe ended with status %d",
                      status);
        return ended;
    }
    std::string message;
    for (const char* c = start; *c != '\0' && *c != '\r' && *c != '\n'; ++c)
        if (*c != '\a')
            message += *c;
    return message;
}

// Tells whether the first bytes of a file mark it as UTF-16 or hold a NUL, reading them; sets
// *read_failed when they cannot be read.
void sniff(const char* path, bool* utf16, bool* binary, bool* read_failed) {
    *utf16 = *binary = *read_failed = false;
    host_file file = host_open_read(path, nullptr);
    if (file == NO_HOST_FILE) {
        *read_failed = true;
        return;
    }
    unsigned char start[BINARY_SNIFF_SIZE];
    size_t held = 0;
    while (held < sizeof start) {
        long got = host_read(file, start + held, sizeof start - held);
        if (got < 0)
            *read_failed = true;
        if (got <= 0)
            break;
        held += static_cast<size_t>(got);
    }
    host_close(file);
    *utf16 = begins_as_utf16(start, held);
    *binary = std::memchr(start, 0, held) != nullptr;
}

// Screens a regular file: takes it, or reports why it is passed over. path is its name as met,
// open_path the file it leads to, facts that file's facts.
void consider(tree_run& run, const char* path, const char* open_path, const host_file_facts& facts) {
    identity id{facts.volume, facts.index, facts.index_high};
    auto first = run.seen.find(id);
    if (first != run.seen.end()) {
        skip(run, path, "a second name of %s", first->second.c_str());
        return;
    }
    run.seen.emplace(id, path);
    extension_text extension;
    file_type type = type_by_name(path, extension);
    if (type == file_type::executable) {
        skip(run, path, "an executable");
        return;
    }
    bool asked = type == file_type::unfamiliar;
    if (asked && std::find(run.also.begin(), run.also.end(), extension) == run.also.end()) {
        if (extension[0] == '\0')
            skip(run, path, "no extension");
        else
            skip(run, path, "an unfamiliar extension, %s", extension);
        return;
    }
    bool utf16 = false;
    bool binary = false;
    bool read_failed = false;
    sniff(open_path, &utf16, &binary, &read_failed);
    if (read_failed)
        fail(run, path, message_for("Oops!  Cannot read file %s", path).c_str());
    else if (utf16)
        skip(run, path, "UTF-16");
    else if (binary)
        skip(run, path, "binary: a NUL byte in its first 8 KiB");
    else
        run.taken.push_back({path, open_path, asked});
}

// An entry of a directory: its path and what it is.
struct listed_entry {
    std::string path;
    entry_kind kind;
};

// Lists a directory's entries in the order of their names; false when it cannot be read.
bool list_directory(const char* path, std::vector<listed_entry>& entries) {
    host_directory* directory = host_directory_open(path);
    if (directory == nullptr)
        return false;
    char entry_path[HOST_PATH_SIZE];
    entry_kind kind;
    while (host_directory_next(directory, entry_path, sizeof entry_path, &kind))
        entries.push_back({entry_path, kind});
    host_directory_close(directory);
    std::sort(entries.begin(), entries.end(),
              [](const listed_entry& a, const listed_entry& b) { return a.path < b.path; });
    return true;
}

// Walks a directory and those beneath it, screening every file met.
void walk(tree_run& run, const char* directory) {
    std::vector<listed_entry> entries;
    if (!list_directory(directory, entries)) {
        fail(run, directory, message_for("Oops!  Cannot read directory %s", directory).c_str());
        return;
    }
    for (const listed_entry& entry : entries) {
        const char* path = entry.path.c_str();
        host_file_facts facts;
        switch (entry.kind) {
        case entry_kind::directory:
            if (std::none_of(std::begin(UNENTERED), std::end(UNENTERED), [&](const char* name) {
                    return std::strcmp(path + final_component_start(path), name) == 0;
                }))
                walk(run, path);
            break;
        case entry_kind::link: skip(run, path, "a symbolic link"); break;
        case entry_kind::too_long: skip(run, path, "a path too long"); break;
        case entry_kind::other: skip(run, path, "not a regular file"); break;
        case entry_kind::regular:
            if (!host_name_facts(path, &facts))
                fail(run, path, message_for("Oops!  Cannot find file %s", path).c_str());
            else if (!facts.regular)
                skip(run, path, "not a regular file");
            else
                consider(run, path, path, facts);
            break;
        }
        show_progress(run);
    }
}

// Takes a path named on the command line: a directory is walked, a file is taken as quorbe takes
// it, following its links by quorbe's rules.
void take_named(tree_run& run, const char* path) {
    host_file_facts facts;
    if (host_name_facts(path, &facts) && !facts.regular) {
        host_directory* directory = host_directory_open(path);
        if (directory != nullptr) {
            host_directory_close(directory);
            walk(run, path);
            return;
        }
    }
    char target[HOST_PATH_SIZE];
    if (!host_link_target(path, target, sizeof target) || !host_name_facts(target, &facts)) {
        fail(run, path, message_for("Oops!  Cannot find file %s", path).c_str());
        return;
    }
    if (!facts.regular) {
        skip(run, path, "not a regular file");
        return;
    }
    consider(run, path, target, facts);
}

// What a process for one file runs: quorbe's conversion of it.
[[noreturn]] void convert_in_child(char* path) {
    run_quorbe(&path, 1);
}

// Converts the files taken, up to run.jobs at once, each in a process of its own.
void convert_all(tree_run& run) {
    std::vector<host_job*> running;
    std::vector<size_t> running_file;
    size_t next = 0;
    while (next < run.taken.size() || !running.empty()) {
        while (running.size() < run.jobs && next < run.taken.size()) {
            const taken_file& file = run.taken[next++];
            // quorbe would convert a read-only file and leave its converted text beside it.
            if (!host_may_write(file.open_path.c_str())) {
                ++run.done;
                fail(run, file.path.c_str(),
                     message_for("Oops!  Cannot replace read-only file %s; nothing was written", file.path.c_str())
                         .c_str());
                continue;
            }
            // Nothing this process holds to write may be written twice, once by a copy of it.
            clear_progress(run);
            flush_standard_output();
            host_job* job = host_job_start(file.path.c_str(), file.answer_yes ? YES : "", convert_in_child);
            if (job == nullptr) {
                ++run.done;
                fail(run, file.path.c_str(),
                     message_for("Oops!  Cannot start a conversion of %s", file.path.c_str()).c_str());
                continue;
            }
            running.push_back(job);
            running_file.push_back(next - 1);
        }
        if (running.empty())
            break;
        size_t ended = host_jobs_wait(running.data(), running.size());
        host_job* job = running[ended];
        const char* path = run.taken[running_file[ended]].path.c_str();
        ++run.done;
        int status = host_job_status(job);
        if (status == 0) {
            ++run.changed;
            report(run, "converted: %s\n", path);
        } else {
            fail(run, path, message_of(host_job_output(job), status).c_str());
        }
        host_job_free(job);
        running[ended] = running.back();
        running.pop_back();
        running_file[ended] = running_file.back();
        running_file.pop_back();
        show_progress(run);
    }
}

// Compares one file with its conversion: reports it when they differ, or when it cannot be read.
void check_one(tree_run& run, const taken_file& file) {
    const char* path = file.path.c_str();
    text_stream* input = open_text_read(file.open_path.c_str());
    text_stream* image = input != nullptr ? open_text_compare(file.open_path.c_str()) : nullptr;
    if (image == nullptr) {
        close_text_stream(input);
        fail(run, path, message_for("Oops!  Cannot read file %s", path).c_str());
        return;
    }
    set_stream_buffer(input, STREAM_BUFFER_SIZE);
    set_stream_buffer(image, STREAM_BUFFER_SIZE);
    expand_tabs(input, image);
    bool differs = text_differs(image);
    bool read = !stream_failed(input) && !stream_failed(image);
    read = close_text_stream(input) && read;
    read = close_text_stream(image) && read;
    if (!read) {
        fail(run, path, message_for("Oops!  Cannot read file %s", path).c_str());
    } else if (differs) {
        ++run.changed;
        report(run, "would change: %s\n", path);
    } else {
        ++run.clean;
    }
}

// Ends a run whose arguments cannot be used, saying why.
[[noreturn]] void usage_exit(const char* why, const char* detail = nullptr) {
    if (why != nullptr)
        print_message(why, detail);
    print_text(USAGE);
    exit_program(STATUS_USAGE);
}

// Takes the number of --jobs; 0 when it is not one from 1 to HOST_JOBS_LIMIT.
size_t jobs_of(const char* text) {
    constexpr size_t DECIMAL_BASE = 10;
    size_t jobs = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || jobs > HOST_JOBS_LIMIT)
            return 0;
        jobs = jobs * DECIMAL_BASE + static_cast<size_t>(*c - '0');
    }
    return jobs <= HOST_JOBS_LIMIT ? jobs : 0;
}

// Takes the extensions of --also, each from its dot and as the screening cuts and cases it.
void take_extensions(tree_run& run, const char* list) {
    std::string items = list;
    for (size_t start = 0; start <= items.size();) {
        size_t comma = items.find(',', start);
        std::string item = items.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.size() < 2 || item[0] != '.' || item.find_first_of(".", 1) != std::string::npos ||
            item.find_first_of("/\\") != std::string::npos)
            usage_exit("quorbe-tree: --also takes extensions such as .md,.py, not %s\n", item.c_str());
        extension_text extension;
        upper_extension(("x" + item).c_str(), extension);
        run.also.push_back(extension);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

// Gives the value of the option name when argument is it, as --name=VALUE or as --name and the
// next argument (empty when there is none, and *i then moves past it); null for another argument.
const char* option_value(const char* name, char** arguments, size_t count, size_t* i) {
    const char* argument = arguments[*i];
    size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0)
        return nullptr;
    if (argument[length] == '=')
        return argument + length + 1;
    if (argument[length] != '\0')
        return nullptr;
    return *i + 1 < count ? arguments[++*i] : "";
}

// Reads the options into run and the paths into paths, or ends a run of bad usage.
void read_options(tree_run& run, char** arguments, size_t count, std::vector<const char*>& paths) {
    bool options_end = false;
    for (size_t i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        const char* value = nullptr;
        if (options_end || argument[0] != '-' || argument[1] == '\0') {
            paths.push_back(argument);
        } else if (std::strcmp(argument, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(argument, "--check") == 0) {
            run.check = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            print_text(USAGE);
            print_text("Converts every text file under each PATH as quorbe does; --check only names\n"
                       "the files that would change. See the manual, quorbe-tree(1).\n");
            exit_program(STATUS_DONE);
        } else if ((value = option_value("--jobs", arguments, count, &i)) != nullptr) {
            run.jobs = jobs_of(value);
            if (run.jobs == 0)
                usage_exit("quorbe-tree: --jobs takes a number from 1 to 64, not %s\n", value);
        } else if ((value = option_value("--also", arguments, count, &i)) != nullptr) {
            take_extensions(run, value);
        } else {
            usage_exit("quorbe-tree: no option %s\n", argument);
        }
    }
    if (paths.empty())
        usage_exit(nullptr);
}

}  // namespace

void run_tree(char** arguments, size_t count) {
    host_start();
    tree_run run;
    std::vector<const char*> paths;
    read_options(run, arguments, count, paths);
    if (run.jobs == 0)
        run.jobs = std::min(host_processor_count(), HOST_JOBS_LIMIT);
    run.at_terminal = host_is_terminal(host_standard_output());
    run.started = host_clock();
    for (const char* path : paths)
        take_named(run, path);
    if (run.check) {
        for (const taken_file& file : run.taken) {
            check_one(run, file);
            ++run.done;
            show_progress(run);
        }
    } else {
        convert_all(run);
    }
    clear_progress(run);
    char summary[160];
    if (run.check)
        std::snprintf(summary, sizeof summary,
                      "quorbe-tree: %zu would change, %zu clean, %zu skipped, %zu not checked\n", run.changed,
                      run.clean, run.skipped, run.failed);
    else
        std::snprintf(summary, sizeof summary, "quorbe-tree: %zu converted, %zu skipped, %zu not converted\n",
                      run.changed, run.skipped, run.failed);
    print_text(summary);
    exit_program(run.failed > 0 || (run.check && run.changed > 0) ? STATUS_NOT_DONE : STATUS_DONE);
}
