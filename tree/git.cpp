// git's own answers about a work tree: git ls-files for the files it takes, git check-attr for
// their text attribute, so that its rules (ignore files, macros, info/attributes, sparse
// checkouts) stay git's.
#include "tree/git.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/host.h"

namespace {

// The status git ends with when it is asked outside a work tree, and its words for that.
constexpr int GIT_REFUSED = 128;
constexpr char NO_WORK_TREE[] = "not a git repository";

// What git check-attr says of a file whose text attribute is unset (-text, binary, and the like).
constexpr char UNSET[] = "unset";

// Paths fewer than this are asked about by one git, and never more gits than this at once.
constexpr size_t PATHS_A_PART = 4096;
constexpr size_t PARTS_LIMIT = 16;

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

// Runs git with the arguments in the folder, feeding it input; false when git cannot run.
bool run_git(const host_folder* folder, std::vector<const char*> arguments, const std::string& input,
             host_program_run* run) {
    arguments.insert(arguments.begin(), "git");
    arguments.push_back(nullptr);
    return host_run_program(folder, arguments.data(), input.data(), input.size(), run);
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

// Puts in not_text the paths that check-attr's records say have the text attribute unset.
void take_attributes(const host_program_run& run, std::set<std::string>& not_text) {
    std::vector<std::string> records = records_of(run.output, run.output_size);
    // Each answer is three records: the path, the attribute and its value.
    for (size_t i = 0; i + 2 < records.size(); i += 3)
        if (records[i + 2] == UNSET)
            not_text.insert(records[i]);
}

}  // namespace

git_answer ask_git(const host_folder* folder, git_view* view, std::string* why) {
    host_program_run listed;
    if (!run_git(folder, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"}, "", &listed))
        return git_answer::none;
    if (listed.status != 0) {
        bool outside = listed.status == GIT_REFUSED && std::strstr(listed.first_error, NO_WORK_TREE) != nullptr;
        *why = listed.first_error;
        host_program_run_free(&listed);
        return outside ? git_answer::none : git_answer::failed;
    }
    std::string asked;
    for (std::string file : records_of(listed.output, listed.output_size)) {
        // A nested repository that git does not track shows as its folder, ended by a slash.
        bool folder = !file.empty() && file.back() == '/';
        if (folder)
            file.pop_back();
        if (file.empty())
            continue;
        view->files.insert(file);
        for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
            view->folders.insert(file.substr(0, slash));
        if (folder)
            view->folders.insert(file);
        else
            asked += file + '\0';
    }
    host_program_run_free(&listed);
    if (asked.empty())
        return git_answer::view;
    // Many files are asked about in parts, each of its own git at once, as the processors allow.
    std::vector<std::string> parts = parts_of(asked, std::min(host_processor_count(), PARTS_LIMIT));
    std::vector<const char*> inputs;
    std::vector<size_t> sizes;
    for (const std::string& part : parts) {
        inputs.push_back(part.data());
        sizes.push_back(part.size());
    }
    std::vector<host_program_run> attributes(parts.size());
    const char* const arguments[] = {"git", "check-attr", "-z", "--stdin", "text", nullptr};
    if (!host_run_programs(folder, arguments, inputs.data(), sizes.data(), parts.size(), attributes.data()))
        return git_answer::none;
    git_answer answer = git_answer::view;
    for (host_program_run& part : attributes) {
        if (part.status != 0 && answer == git_answer::view) {
            *why = part.first_error;
            answer = git_answer::failed;
        }
        take_attributes(part, view->not_text);
        host_program_run_free(&part);
    }
    return answer;
}

bool git_not_text(const host_folder* folder, const std::string& name) {
    host_program_run attributes;
    if (!run_git(folder, {"check-attr", "-z", "text", "--", name.c_str()}, "", &attributes))
        return false;
    std::set<std::string> not_text;
    if (attributes.status == 0)
        take_attributes(attributes, not_text);
    host_program_run_free(&attributes);
    return !not_text.empty();
}

std::string git_failure(const std::string& path, const std::string& why) {
    return "git cannot read the repository at " + path + ": " + why + "; --no-git walks it without git";
}
