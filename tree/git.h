// What git knows of the files in a work tree, asked of git itself, and how every git is run.
#ifndef QUORBE_TREE_GIT_H
#define QUORBE_TREE_GIT_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/host.h"
#include "dos/host_tree.h"

// How every git of a run is started, settled once before the walk: the git found on the PATH's
// absolute entries, the variables git names as a repository's own, and the repository that the
// caller's GIT_DIR, GIT_WORK_TREE or GIT_INDEX_FILE name, as absolute paths, with the identity of
// its work tree's top.
struct git_setup {
    bool found = false;
    std::string program;
    std::vector<std::string> local_variables;
    bool callers = false;
    std::string git_dir;
    std::string work_tree;
    std::string index_file;
    host_file_facts top{};
};

// The files of a folder in a work tree that git takes (tracked, or untracked and not ignored),
// by their paths below that folder joined by slashes; the folders above them; the submodules
// git's index holds; the files git passes over, with the reason; and, where git takes names in
// any case, the paths it lists by their ASCII-folded form.
struct git_view {
    std::set<std::string> files;
    std::set<std::string> folders;
    std::set<std::string> submodules;
    std::map<std::string, const char*> passed_over;
    bool ignore_case = false;
    std::map<std::string, std::string> folded;
};

// What asking git about a folder gave: a view, nothing (the folder lies in no work tree), or a
// failure, with its reason in *why and git's last line in *hint.
enum class git_answer { view, none, failed };

// Which folder git is asked about: one named on the command line, or a repository of its own met
// in the walk, which none of the caller's repository variables may reach.
enum class git_scope { named, met };

// Finds git and settles how every git of the run is started; false where the caller's variables
// name a repository git cannot read, with the reason in *why and git's last line in *hint.
bool prepare_git(git_setup& setup, std::string* why, std::string* hint);

// Asks git, run in the folder as it is held (its facts are facts), which files it takes there and
// which it passes over for their attributes.
git_answer ask_git(const git_setup& setup, const host_folder* folder, const host_file_facts& facts, git_scope scope,
                   git_view* view, std::string* why, std::string* hint);

// Asks git why it would have the file name in the folder passed over, whether git takes the file
// or not: *reason is null where nothing makes it, and outside a work tree.
git_answer git_file_reason(const git_setup& setup, const host_folder* folder, const host_file_facts& facts,
                           const std::string& name, const char** reason, std::string* why, std::string* hint);

// Gives the path git lists for the entry name at path below the folder it was asked about (a
// folder where directory is set), held in folder: the path itself, or where git takes names in
// any case the one git lists under another case, when no entry of that case is there too. Empty
// where git does not take the entry.
std::string git_listed(const git_view& view, const host_folder* folder, const std::string& name,
                       const std::string& path, bool directory);

// Gives what a run says of a folder at path that git could not answer about, after its own
// word (the program's name, or "Oops!").
std::string git_failure(const std::string& path, const std::string& why);

#endif
