// git's own answers about a work tree: git ls-files for the files it takes and the submodules its
// index holds, git check-attr for their text and eol attributes, git config for how it checks them
// out, so that its rules (ignore files, macros, info/attributes, sparse checkouts) stay git's.
#include "tree/git.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tree/git_run.h"

namespace {

// What git check-attr says of an attribute unset (-text, binary, and the like), set, left out, and
// the text attribute's automatic value.
constexpr char UNSET[] = "unset";
constexpr char SET[] = "set";
constexpr char AUTO[] = "auto";

// The mode git's index gives a submodule.
constexpr char SUBMODULE_MODE[] = "160000";

// Why git has a file passed over.
constexpr char NOT_TEXT[] = "git: not text";
constexpr char EOL_LF[] = "git: eol=lf";
constexpr char CHECKED_OUT_LF[] = "git: checked out with LF";

// Paths fewer than this are asked about by one git, and never more gits than this at once.
constexpr size_t PATHS_A_PART = 4096;
constexpr size_t PARTS_LIMIT = 16;

// How git checks a text file out: the settings that say so, as git config gives them.
struct checkout_settings {
    bool ignore_case = false;
    bool crlf = HOST_LINE_END[0] == '\r';  // core.eol's native ending
};

// Cuts a list of NUL-ended paths into at most count parts of whole paths, each of at least
// PATHS_A_PART of them but the last.
std::vector<std::string> parts_of(const std::string& paths, size_t count) {
    size_t total = static_cast<size_t>(std::count(paths.begin(), paths.end(), '\0'));
    size_t each = std::max(PATHS_A_PART, (total + count - 1) / std::max<size_t>(count, 1));
    std::vector<std::string> parts;
    size_t start = 0;
    size_t in_part = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] != '\0' || ++in_part < each)
            continue;
        parts.push_back(paths.substr(start, i + 1 - start));
        start = i + 1;
        in_part = 0;
    }
    if (start < paths.size())
        parts.push_back(paths.substr(start));
    return parts;
}

// Gives the NUL-ended records of a text.
std::vector<std::string> records_of(const char* text, size_t size) {
    std::vector<std::string> records;
    for (size_t start = 0; start < size;) {
        size_t end = start;
        while (end < size && text[end] != '\0')
            ++end;
        records.emplace_back(text + start, end - start);
        start = end + 1;
    }
    return records;
}

// Gives the words of a command as run_git_commands takes them.
template <size_t COUNT>
std::vector<const char*> command(const char* const (&words)[COUNT]) {
    return std::vector<const char*>(words, words + COUNT);
}

// Gives a text with A to Z made lower case, as git folds names where it takes them in any case.
std::string folded(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Tells whether a value of git config is true, as git reads a boolean.
bool config_true(const std::string& value) {
    std::string lower = folded(value);
    return lower.empty() || lower == "true" || lower == "yes" || lower == "on" || lower == "1";
}

// The command that gives the settings of the case of names and of line ends.
constexpr const char* SETTINGS_COMMAND[] = {"config", "-z", "--get-regexp", "^core\\.(ignorecase|autocrlf|eol)$"};

// Puts in *settings what git config said of the case of names and of line ends.
void take_settings(const host_program_run& config, checkout_settings* settings) {
    std::string autocrlf;
    std::string eol;
    if (git_succeeded(config))
        for (const std::string& record : records_of(config.output, config.output_size)) {
            size_t line_end = record.find('\n');
            std::string key = folded(record.substr(0, line_end));
            std::string value = line_end == std::string::npos ? "" : record.substr(line_end + 1);
            if (key == "core.ignorecase")
                settings->ignore_case = config_true(value);
            else if (key == "core.autocrlf")
                autocrlf = folded(value);
            else if (key == "core.eol")
                eol = folded(value);
        }
    // core.autocrlf, where it is set, says how text is checked out; core.eol otherwise.
    if (autocrlf == "input")
        settings->crlf = false;
    else if (!autocrlf.empty() && config_true(autocrlf))
        settings->crlf = true;
    else if (eol == "lf" || eol == "crlf")
        settings->crlf = eol == "crlf";
}

// Gives why git has a file passed over for its text and eol attributes as check-attr gave them,
// or null.
const char* attribute_reason(const std::string& text, const std::string& eol, const checkout_settings& settings) {
    if (text == UNSET)
        return NOT_TEXT;
    if (eol == "lf")
        return EOL_LF;
    // A text file with no eol of its own is checked out as git's settings say; with LF, every
    // conversion would be undone by the next commit and checkout.
    if ((text == SET || text == AUTO) && eol != "crlf" && !settings.crlf)
        return CHECKED_OUT_LF;
    return nullptr;
}

// Puts in passed_over the paths that check-attr's records give a reason to pass over.
void take_attributes(const host_program_run& run, const checkout_settings& settings,
                     std::map<std::string, const char*>& passed_over) {
    std::vector<std::string> records = records_of(run.output, run.output_size);
    // Each answer is three records, the path, the attribute and its value: text's, then eol's.
    for (size_t i = 0; i + 5 < records.size(); i += 6) {
        const char* reason = attribute_reason(records[i + 2], records[i + 5], settings);
        if (reason != nullptr)
            passed_over[records[i]] = reason;
    }
}

// Gives what a git that did not end well says of the folder: none where git finds no repository
// there and none is to be found, a failure otherwise.
git_answer refusal(const git_call& call, const host_program_run& run, const host_folder* folder,
                   const host_file_facts& facts, std::string* why, std::string* hint) {
    if (git_found_no_repository(run) && !call.callers && !repository_around(folder, facts))
        return git_answer::none;
    *why = git_reason(run);
    *hint = git_hint(run);
    return git_answer::failed;
}

// Tells whether git's answers hold for the folder, by what git rev-parse --show-toplevel gave:
// git's answers hold for its own work tree alone, and a folder outside it (where a .git file or
// core.worktree points elsewhere) is taken as one outside git.
git_answer own_work_tree(const git_call& call, const host_program_run& top, const host_folder* folder,
                         const host_file_facts& facts, std::string* why, std::string* hint) {
    if (!git_succeeded(top))
        return refusal(call, top, folder, facts, why, hint);
    if (!in_work_tree(folder, facts, std::string(top.output, std::strcspn(top.output, "\r\n"))))
        return git_answer::none;
    return git_answer::view;
}

// The command that gives the top of the work tree.
constexpr const char* TOP_COMMAND[] = {"rev-parse", "--show-toplevel"};

// Puts in view what git's index and its untracked files name.
void take_listing(const host_program_run& cached, const host_program_run& others, git_view* view, std::string& asked) {
    auto add = [&](const std::string& file, bool folder) {
        view->files.insert(file);
        for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
            view->folders.insert(file.substr(0, slash));
        if (folder)
            view->folders.insert(file);
    };
    std::set<std::string> seen;
    for (const std::string& record : records_of(cached.output, cached.output_size)) {
        // "mode object stage<TAB>path": an unmerged path comes once a stage, and counts once.
        size_t tab = record.find('\t');
        if (tab == std::string::npos || !seen.insert(record.substr(tab + 1)).second)
            continue;
        std::string file = record.substr(tab + 1);
        add(file, false);
        if (record.compare(0, sizeof SUBMODULE_MODE - 1, SUBMODULE_MODE) == 0)
            view->submodules.insert(file);
        else
            asked += file + '\0';
    }
    for (std::string file : records_of(others.output, others.output_size)) {
        // A nested repository that git does not track shows as its folder, ended by a slash.
        bool folder = !file.empty() && file.back() == '/';
        if (folder)
            file.pop_back();
        if (file.empty() || !seen.insert(file).second)
            continue;
        add(file, folder);
        if (!folder)
            asked += file + '\0';
    }
}

}  // namespace

git_answer ask_git(const git_setup& setup, const host_folder* folder, const host_file_facts& facts, git_scope scope,
                   git_view* view, std::string* why, std::string* hint) {
    git_call call;
    git_answer chosen = git_for_folder(setup, folder, facts, scope, &call, why);
    if (chosen != git_answer::view)
        return chosen;
    // The top, the index, the untracked files and the settings are asked for at once.
    std::vector<host_program_run> runs;
    run_git_commands(call, folder,
                     {command(TOP_COMMAND),
                      {"ls-files", "-z", "-s", "--cached"},
                      {"ls-files", "-z", "--others", "--exclude-standard"},
                      command(SETTINGS_COMMAND)},
                     std::vector<std::string>(4), runs);
    chosen = own_work_tree(call, runs[0], folder, facts, why, hint);
    for (size_t i = 1; i < 3 && chosen == git_answer::view; ++i)
        if (!git_succeeded(runs[i]))
            chosen = refusal(call, runs[i], folder, facts, why, hint);
    std::string asked;
    checkout_settings settings;
    if (chosen == git_answer::view) {
        take_listing(runs[1], runs[2], view, asked);
        take_settings(runs[3], &settings);
    }
    for (host_program_run& run : runs)
        host_program_run_free(&run);
    if (chosen != git_answer::view)
        return chosen;
    view->ignore_case = settings.ignore_case;
    if (view->ignore_case) {
        for (const std::string& file : view->files)
            view->folded.emplace(folded(file), file);
        for (const std::string& sub : view->folders)
            view->folded.emplace(folded(sub), sub);
    }
    if (asked.empty())
        return git_answer::view;
    // Many files are asked about in parts, each of its own git at once, as the processors allow.
    std::vector<host_program_run> attributes;
    run_gits(call, folder, {"check-attr", "-z", "--stdin", "text", "eol"},
             parts_of(asked, std::min(host_processor_count(), PARTS_LIMIT)), attributes);
    git_answer answer = git_answer::view;
    for (host_program_run& part : attributes) {
        if (!git_succeeded(part) && answer == git_answer::view) {
            *why = git_reason(part);
            *hint = git_hint(part);
            answer = git_answer::failed;
        }
        take_attributes(part, settings, view->passed_over);
        host_program_run_free(&part);
    }
    return answer;
}

git_answer git_file_reason(const git_setup& setup, const host_folder* folder, const host_file_facts& facts,
                           const std::string& name, const char** reason, std::string* why, std::string* hint) {
    *reason = nullptr;
    git_call call;
    git_answer chosen = git_for_folder(setup, folder, facts, git_scope::named, &call, why);
    if (chosen != git_answer::view)
        return chosen;
    // The top, the file's attributes and the settings are asked for at once.
    std::vector<host_program_run> runs;
    run_git_commands(
        call, folder,
        {command(TOP_COMMAND), {"check-attr", "-z", "text", "eol", "--", name.c_str()}, command(SETTINGS_COMMAND)},
        std::vector<std::string>(3), runs);
    chosen = own_work_tree(call, runs[0], folder, facts, why, hint);
    if (chosen == git_answer::view && !git_succeeded(runs[1]))
        chosen = refusal(call, runs[1], folder, facts, why, hint);
    if (chosen == git_answer::view) {
        checkout_settings settings;
        take_settings(runs[2], &settings);
        std::map<std::string, const char*> passed_over;
        take_attributes(runs[1], settings, passed_over);
        if (!passed_over.empty())
            *reason = passed_over.begin()->second;
    }
    for (host_program_run& run : runs)
        host_program_run_free(&run);
    return chosen;
}

std::string git_listed(const git_view& view, const host_folder* folder, const std::string& name,
                       const std::string& path, bool directory) {
    if (view.files.count(path) > 0 || (directory && view.folders.count(path) > 0))
        return path;
    if (!view.ignore_case)
        return "";
    auto found = view.folded.find(folded(path));
    if (found == view.folded.end() || (!directory && view.files.count(found->second) == 0))
        return "";
    // Where an entry of git's own case is there too, git's name is that one's, not this one's.
    size_t slash = found->second.rfind('/');
    std::string listed_name = slash == std::string::npos ? found->second : found->second.substr(slash + 1);
    if (listed_name != name && host_folder_holds(folder, listed_name.c_str()))
        return "";
    return found->second;
}
