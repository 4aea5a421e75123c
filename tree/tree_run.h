// What the parts of quorbe-tree share: the run's options, the files it takes, its counts and its
// report.
#ifndef QUORBE_TREE_TREE_RUN_H
#define QUORBE_TREE_TREE_RUN_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dos/host.h"
#include "dos/host_tree.h"
#include "screening/check_file_type.h"
#include "tree/git.h"

constexpr int STATUS_DONE = 0;
constexpr int STATUS_NOT_DONE = 1;
constexpr int STATUS_USAGE = 2;

// What the command line asks for.
struct tree_options {
    bool check = false;
    bool nul_records = false;  // -z: records ended by NUL, names raw
    bool quiet = false;        // no line for a file passed over
    bool list = false;         // -l: the names alone of the files converted or that would change
    bool from_stdin = false;   // --stdin: the text on standard input, named stdin_name, converted
    std::string stdin_name;
    bool no_git = false;  // the folders walked as they are, git asked nothing
    size_t jobs = 0;
    std::vector<std::string> also;
    std::vector<std::string> exclude;
    std::vector<const char*> paths;
};

// Which file a name holds: its volume and its number there.
using identity = std::tuple<uint64_t, uint64_t, uint64_t>;

// Gives the identity that facts describe.
inline identity identity_of(const host_file_facts& facts) {
    return {facts.volume, facts.index, facts.index_high};
}

// A file taken: its path as reported, the path that reads it (the file a named link leads to),
// the folder it lies in (null for a named link, which quorbe follows by its own rules), whether
// quorbe's question is to be answered yes, and which file the walk found there.
struct taken_file {
    std::string path;
    std::string read_path;
    const host_folder* folder;
    bool answer_yes;
    identity found;
};

// A conversion running: its job, the file's path and which file it is.
struct running_job {
    host_job* job;
    std::string path;
    identity file;
};

// A line of the report that waits for the ones before it: its text once known (none for a file
// that gets no line), and which file it is of.
struct awaited_line {
    bool ready;
    bool has_line;
    std::string text;
    std::string path;
};

// One run: what was asked, the counts the summary gives, the report's state and the jobs.
struct tree_run {
    tree_options options;
    // How every git of the run is started.
    git_setup git;
    // The entries taken so far, by their folder and name, so that a file named twice is taken once
    // (kept only where several paths are named), and the folders walked, so that a folder reached
    // again (through a mount of it elsewhere in the tree, or a path named twice) is walked once.
    std::set<std::tuple<uint64_t, uint64_t, uint64_t, std::string>> entries;
    std::set<identity> walked_folders;
    size_t taken = 0;
    size_t done = 0;
    size_t changed = 0;
    size_t clean = 0;
    size_t skipped = 0;
    size_t failed = 0;
    // Set once a line of the report could not be written: no further file is taken.
    bool report_lost = false;
    // Set once no further file is to be taken: the report is lost, or a checker ended.
    bool stopped = false;
    // --check's checkers, where the host has them, the lines that wait for their answers in the
    // order of the walk, the number of the first of them, the lines each checker owes, a request
    // each, and the request being gathered: the files of one folder, by name, and their lines.
    host_checkers* checkers = nullptr;
    std::deque<awaited_line> awaited;
    uint64_t first_awaited = 0;
    std::vector<std::deque<std::vector<uint64_t>>> owed;
    std::vector<bool> checker_ended;
    const host_folder* gathered_folder = nullptr;
    std::string gathered_names;
    std::vector<uint64_t> gathered;
    // The progress line: shown at a terminal only, its width while shown, and its times.
    bool at_terminal = false;
    size_t progress_width = 0;
    int64_t started = 0;
    int64_t drawn = 0;
    std::vector<running_job> running;
};

// Reads the options and paths of the count arguments into options, or ends a run of bad usage
// (status 2) or one that asked for help.
void read_options(tree_options& options, char** arguments, size_t count);

// Gives a name as the report shows it: as it is, or between double quotes with C escapes where
// it holds a control byte, a double quote or bytes that are not UTF-8; as it is with -z.
std::string shown(const tree_run& run, const std::string& name);

// Gives a name as the report shows it where names are quoted, whatever -z says.
std::string quoted_name(const std::string& name);

// Writes one line of the report, whole, in one write, with the progress line out of its way.
void report_line(tree_run& run, const std::string& text);

// Writes a line of the program's own failure to standard error, with the progress line out of its
// way.
void report_error(tree_run& run, const std::string& text);

// Counts a file passed over and gives its line, saying why (detail, shown as a name, follows
// why); empty with --quiet.
std::string skip_line(tree_run& run, const std::string& path, const char* why, const std::string& detail = "");

// Counts a file that was not converted or checked and gives its line, with quorbe's message.
std::string fail_line(tree_run& run, const std::string& path, const std::string& message);

// Reports a file passed over and why; detail, shown as a name, follows why.
void skip(tree_run& run, const std::string& path, const char* why, const std::string& detail = "");

// Reports a file that was not converted or checked, with quorbe's message.
void fail(tree_run& run, const std::string& path, const std::string& message);

// Writes the lines at the head of those that wait for checkers' answers, as far as they are known.
void write_awaited(tree_run& run);

// Gives a message of quorbe's with %s filled in by path.
std::string message_for(const char* format, const std::string& path);

// Draws the progress line at a terminal, unless it was drawn a moment ago.
void show_progress(tree_run& run);

// Takes the progress line off the screen.
void clear_progress(tree_run& run);

// Opens the folder that a path named leads to, its facts in *facts; null when the path names no
// folder.
host_folder* open_named_folder(const char* path, host_file_facts* facts);

// Walks a folder named at path, open as root with its facts, and those beneath it, with what git
// takes there where git was asked; lets root go.
void walk_named(tree_run& run, const char* path, host_folder* root, const host_file_facts& facts,
                const std::shared_ptr<const git_view>& git);

// Takes a file named on the command line as quorbe takes it.
void take_named_file(tree_run& run, const char* path);

// Screens a regular file that the folder holds under name and path and takes it, or reports why
// it is passed over. read_path reads it, folder_id is the folder's identity, and walked tells a
// name met in the walk, opened exactly, from one typed.
void consider(tree_run& run, const host_folder* folder, const identity& folder_id, const std::string& name,
              const std::string& path, const std::string& read_path, bool walked);

// What a conversion would change in a file, and the line (counted by LF, from 1) where each is
// first found; 0 where that is not known.
struct change_kinds {
    bool tabs = false;
    bool trailing_blanks = false;  // a blank or tab before a line end or the end of the text
    bool line_ends = false;        // a line end that is not CR LF: a lone LF, a lone CR, CR CR LF
    bool after_ctrl_z = false;     // a Ctrl-Z, which ends the text, and what follows it
    uint64_t tabs_line = 0;
    uint64_t trailing_blanks_line = 0;
    uint64_t line_ends_line = 0;
    uint64_t ctrl_z_line = 0;
};

// A pass over a file's text that finds what its conversion would change, a part at a time:
// whether it is to end at the first change, blanks or tabs seen since the last other character
// (carriage returns aside), carriage returns right before the next byte, and whether a Ctrl-Z has
// ended the text.
struct change_pass {
    bool stop_at_change = false;  // the pass ends at the first change found
    uint64_t line = 1;            // the line being read
    bool blanks_pending = false;
    size_t returns = 0;
    bool ended = false;
    change_kinds kinds;
};

// Takes the next size bytes of the text into the pass.
void take_text(change_pass& pass, const unsigned char* bytes, size_t size);

// Ends the pass at the end of the file and gives what the conversion would change.
change_kinds finish_pass(change_pass& pass);

// Tells whether nothing of the kinds would change.
bool nothing_changes(const change_kinds& kinds);

// Reads the file at path and puts in *kinds what its conversion would change; false when it
// cannot be read.
bool changes_of(const char* path, change_kinds* kinds);

// What a file's first bytes make it.
enum class start_kind { text, utf16, binary, script };

// A NUL byte this early in a file makes it binary.
constexpr size_t BINARY_SNIFF_SIZE = 8192;

// Tells what the first size bytes of a file make it; a NUL counts in its first BINARY_SNIFF_SIZE.
start_kind kind_of_start(const unsigned char* start, size_t size);

// Reads the open file into buffer (size bytes, at least BINARY_SNIFF_SIZE) until it holds the
// file's first BINARY_SNIFF_SIZE bytes or all of it, and puts how many in *held; false when a
// read fails.
bool read_start(host_file file, unsigned char* buffer, size_t size, size_t* held);

// Gives why a file is passed over for what its first bytes make it; null for text.
const char* start_reason(start_kind kind);

// Reports a file that the screening passes over for what its first bytes make it; false for text.
bool skip_for_start(tree_run& run, const std::string& path, start_kind kind);

// Tells by its name alone whether a file is taken, reporting it when not; *asked tells an
// extension of --also, whose question is answered yes. walked tells a name met in the walk.
bool taken_by_name(tree_run& run, const std::string& path, bool walked, bool* asked);

// Gives the line of a file that would change, naming what (unless -z).
std::string change_line(const tree_run& run, const std::string& path, const change_kinds& kinds);

// Starts --check's checkers where the host has them and more than one job is asked for.
void start_checkers(tree_run& run);

// Hands a file of the walk to a checker, its line to come in the order of the walk.
void queue_check(tree_run& run, const host_folder* folder, const std::string& name, const std::string& path);

// Hands the files gathered for the checkers on, before their folder is let go.
void send_checks(tree_run& run);

// Waits for every answer the checkers owe and reports each, then ends the checkers.
void finish_checks(tree_run& run);

// What a look at a file found: it cannot be read, its first bytes make it one that is passed
// over, or it is text that its conversion would leave as it is, or change.
enum class file_look { unreadable, utf16, binary, script, clean, would_change };

// Reads the open file's start and its text in the same reads, to its end or to a Ctrl-Z (or, with
// first_change, to the first change): gives what the file is and puts what its conversion would
// change in *kinds (with first_change, one kind at least where any).
file_look look_at_open_file(host_file file, change_kinds* kinds, bool first_change = false);

// Gives the kinds as the report names them, such as "tabs, line ends".
std::string kinds_text(const change_kinds& kinds);

// Compares one file with its conversion and counts the file done: false when it cannot be read,
// reported so; else *differs tells whether they differ.
bool compare_file(tree_run& run, const taken_file& file, bool* differs);

// Compares one file with its conversion: reports it when they differ, and what would change, or
// when it cannot be read.
void check_file(tree_run& run, const taken_file& file);

// Converts the text on standard input to standard output, judged by the name --stdin gives it as
// the walk judges a file, or copies it as it is where it is passed over, and ends the run.
[[noreturn]] void filter_standard_input(tree_run& run);

// Starts the conversion of a file, waiting for a running one to end where jobs are all taken,
// where the same file is being converted under another name, or where no process can be had.
void convert_file(tree_run& run, const taken_file& file);

// Waits for every conversion still running and reports each.
void finish_conversions(tree_run& run);

#endif
