// quorbe-tree --check in checkers: processes made before the walk, each handed a file as its
// folder and name, which opens it once and reads its start and its text in the same reads; their
// lines are reported in the order of the walk.
#include <algorithm>
#include <cstring>

#include "tree/tree_run.h"

namespace {

// How many files of a folder go to a checker in one request, and how many requests a checker is
// handed before its first answer is waited for.
constexpr size_t REQUEST_FILES = 64;
constexpr size_t OWED_LIMIT = 4;

// Each file's answer is two bytes, what it is and what would change, then the first line of each
// kind of change (tabs, trailing blanks, line ends, Ctrl-Z), as many bytes each as a line number.
constexpr size_t KINDS = 4;
constexpr size_t FILE_ANSWER_SIZE = 2 + KINDS * sizeof(uint64_t);

// What a checker answers: its first byte, and for a file that would change the kinds after it.
constexpr char CLEAN = 'c';
constexpr char WOULD_CHANGE = 'w';
constexpr char NOT_FOUND = 'n';
constexpr char NOT_REGULAR = 'r';
constexpr char UNREADABLE = 'e';
constexpr char START_UTF16 = 'u';
constexpr char START_BINARY = 'b';
constexpr char START_SCRIPT = 's';

// What a file a checker held as it ended is reported with.
constexpr char CHECK_ENDED[] = "Oops!  The check of %s ended unexpectedly";

// Gives the answer for a file that cannot be opened: gone, no regular file, or one that is there
// and cannot be read (the user may not, or the look failed).
char not_opened(const char* name) {
    host_file_facts facts;
    switch (host_look_at_name(name, &facts)) {
    case name_look::absent: return NOT_FOUND;
    case name_look::found: return facts.regular ? UNREADABLE : NOT_REGULAR;
    case name_look::failed: break;
    }
    return UNREADABLE;
}

// Gives the answer's first byte for what a look at the open file found, what would change in
// *kinds.
char check_open_file(host_file file, change_kinds* kinds) {
    switch (look_at_open_file(file, kinds)) {
    case file_look::unreadable: return UNREADABLE;
    case file_look::utf16: return START_UTF16;
    case file_look::binary: return START_BINARY;
    case file_look::script: return START_SCRIPT;
    case file_look::clean: return CLEAN;
    case file_look::would_change: break;
    }
    return WOULD_CHANGE;
}

// What a checker does with a file: the answer for the entry name of folder.
void check_one(const char* name, char* answer) {
    host_file file = host_open_read(name, nullptr);
    change_kinds kinds;
    answer[0] = file == NO_HOST_FILE ? not_opened(name) : check_open_file(file, &kinds);
    if (file != NO_HOST_FILE)
        host_close(file);
    answer[1] = static_cast<char>((kinds.tabs ? 1 : 0) | (kinds.trailing_blanks ? 2 : 0) | (kinds.line_ends ? 4 : 0) |
                                  (kinds.after_ctrl_z ? 8 : 0));
    const uint64_t lines[KINDS] = {kinds.tabs_line, kinds.trailing_blanks_line, kinds.line_ends_line,
                                   kinds.ctrl_z_line};
    std::memcpy(answer + 2, lines, sizeof lines);
}

// What a checker does with a request: the names of files of folder, each ended by a NUL; the
// answer is each file's two bytes, in order.
size_t check_in_checker(const host_folder* folder, const char* request, size_t size, char* answer) {
    host_hold_folder(folder, "");
    size_t answered = 0;
    for (size_t at = 0; at < size && answered + FILE_ANSWER_SIZE <= HOST_ANSWER_SIZE;) {
        const char* name = request + at;
        size_t length = std::strlen(name);
        check_one(name, answer + answered);
        answered += FILE_ANSWER_SIZE;
        at += length + 1;
    }
    host_hold_folder(nullptr, "");
    return answered;
}

// Gives the line an answer makes of the file at path, counting it; empty for none.
std::string line_of_answer(tree_run& run, const std::string& path, const char* answer, long size) {
    switch (size > 0 ? answer[0] : UNREADABLE) {
    case NOT_FOUND: return fail_line(run, path, message_for("Oops!  Cannot find file %s", path));
    case NOT_REGULAR: return skip_line(run, path, "not a regular file");
    case UNREADABLE: return fail_line(run, path, message_for("Oops!  Cannot read file %s", path));
    case START_UTF16: return skip_line(run, path, start_reason(start_kind::utf16));
    case START_BINARY: return skip_line(run, path, start_reason(start_kind::binary));
    case START_SCRIPT: return skip_line(run, path, start_reason(start_kind::script));
    default: break;
    }
    ++run.taken;
    ++run.done;
    if (answer[0] == CLEAN || size < static_cast<long>(FILE_ANSWER_SIZE)) {
        ++run.clean;
        return "";
    }
    ++run.changed;
    change_kinds kinds;
    kinds.tabs = (answer[1] & 1) != 0;
    kinds.trailing_blanks = (answer[1] & 2) != 0;
    kinds.line_ends = (answer[1] & 4) != 0;
    kinds.after_ctrl_z = (answer[1] & 8) != 0;
    uint64_t lines[KINDS];
    std::memcpy(lines, answer + 2, sizeof lines);
    kinds.tabs_line = lines[0];
    kinds.trailing_blanks_line = lines[1];
    kinds.line_ends_line = lines[2];
    kinds.ctrl_z_line = lines[3];
    return change_line(run, path, kinds);
}

// Puts the line in the place that waits for it, numbered seq.
void fill_awaited(tree_run& run, uint64_t seq, const std::string& line) {
    awaited_line& place = run.awaited[seq - run.first_awaited];
    place.ready = true;
    place.has_line = !line.empty();
    place.text = line;
}

// Waits for the next answer of a checker and reports it, as far as the lines before it allow.
// A checker that ends instead ends the run: the file it held is named, and no file is taken after.
void take_answer(tree_run& run) {
    char answer[HOST_ANSWER_SIZE];
    size_t checker = 0;
    long size = host_checkers_receive(run.checkers, &checker, answer);
    std::deque<std::vector<uint64_t>>& owed = run.owed[checker];
    if (size < 0) {
        // One that held no file lost nothing: the others go on without it.
        run.checker_ended[checker] = true;
        if (owed.empty())
            return;
        bool named = false;
        for (const std::vector<uint64_t>& request : owed) {
            for (uint64_t seq : request) {
                const std::string& path = run.awaited[seq - run.first_awaited].path;
                fill_awaited(run, seq, named ? "" : fail_line(run, path, message_for(CHECK_ENDED, path)));
                named = true;
            }
        }
        owed.clear();
        run.stopped = true;
    } else if (!owed.empty()) {
        std::vector<uint64_t> request = std::move(owed.front());
        owed.pop_front();
        for (size_t i = 0; i < request.size(); ++i) {
            const std::string& path = run.awaited[request[i] - run.first_awaited].path;
            long at = static_cast<long>(i * FILE_ANSWER_SIZE);
            fill_awaited(run, request[i], line_of_answer(run, path, answer + at, size - at));
        }
    }
    write_awaited(run);
    show_progress(run);
}

// Tells whether any checker owes an answer.
bool answers_owed(const tree_run& run) {
    return std::any_of(run.owed.begin(), run.owed.end(), [](const auto& owed) { return !owed.empty(); });
}

}  // namespace

void start_checkers(tree_run& run) {
    if (!run.options.check || run.options.jobs < 2)
        return;
    run.checkers = host_checkers_start(run.options.jobs, check_in_checker);
    if (run.checkers != nullptr) {
        run.owed.resize(host_checkers_count(run.checkers));
        run.checker_ended.resize(host_checkers_count(run.checkers));
    }
}

void send_checks(tree_run& run) {
    if (run.gathered.empty())
        return;
    std::vector<uint64_t> request = std::move(run.gathered);
    std::string names = std::move(run.gathered_names);
    run.gathered.clear();
    run.gathered_names.clear();
    while (!run.stopped) {
        // The checker that owes the fewest answers, of those still there.
        size_t checker = run.owed.size();
        for (size_t i = 0; i < run.owed.size(); ++i)
            if (!run.checker_ended[i] && (checker == run.owed.size() || run.owed[i].size() < run.owed[checker].size()))
                checker = i;
        if (checker == run.owed.size())
            break;
        if (run.owed[checker].size() >= OWED_LIMIT) {
            take_answer(run);
            continue;
        }
        if (host_checkers_send(run.checkers, checker, run.gathered_folder, names.data(), names.size())) {
            run.owed[checker].push_back(std::move(request));
            return;
        }
        // A checker that cannot be handed a request has ended; what it owes is taken as it ends.
        if (run.owed[checker].empty())
            run.checker_ended[checker] = true;
        else
            take_answer(run);
    }
    // No checker is left, or the run has ended: no file of the request is checked, and where no
    // checker is left, the run ends with its first.
    for (size_t i = 0; i < request.size(); ++i) {
        const std::string& path = run.awaited[request[i] - run.first_awaited].path;
        fill_awaited(run, request[i], i > 0 || run.stopped ? "" : fail_line(run, path, message_for(CHECK_ENDED, path)));
    }
    run.stopped = true;
    write_awaited(run);
}

void queue_check(tree_run& run, const host_folder* folder, const std::string& name, const std::string& path) {
    if (run.stopped)
        return;
    if (folder != run.gathered_folder || run.gathered.size() >= REQUEST_FILES ||
        run.gathered_names.size() + name.size() + 1 > HOST_REQUEST_SIZE)
        send_checks(run);
    run.gathered_folder = folder;
    run.gathered.push_back(run.first_awaited + run.awaited.size());
    run.gathered_names.append(name.c_str(), name.size() + 1);
    run.awaited.push_back({false, false, "", path});
}

void finish_checks(tree_run& run) {
    if (run.checkers == nullptr)
        return;
    send_checks(run);
    while (answers_owed(run))
        take_answer(run);
    write_awaited(run);
    host_checkers_stop(run.checkers);
    run.checkers = nullptr;
}
