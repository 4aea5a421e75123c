// git's own answers about a work tree: git ls-files for the files it takes, git check-attr for
// their text attribute, so that its rules (ignore files, macros, info/attributes, sparse
// checkouts) stay git's.
#include "tree/git.h"

#include <cstring>
#include <vector>

#include "dos/host.h"

namespace {

// The status git ends with when it is asked outside a work tree, and its words for that.
constexpr int GIT_REFUSED = 128;
constexpr char NO_WORK_TREE[] = "not a git repository";

// What git check-attr says of a file whose text attribute is unset (-text, binary, and the like).
constexpr char UNSET[] = "unset";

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
    host_program_run attributes;
    if (!asked.empty()) {
        if (!run_git(folder, {"check-attr", "-z", "--stdin", "text"}, asked, &attributes))
            return git_answer::none;
        if (attributes.status != 0) {
            *why = attributes.first_error;
            host_program_run_free(&attributes);
            return git_answer::failed;
        }
        take_attributes(attributes, view->not_text);
        host_program_run_free(&attributes);
    }
    return git_answer::view;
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
