// What git knows of the files in a work tree, asked of git itself.
#ifndef QUORBE_TREE_GIT_H
#define QUORBE_TREE_GIT_H

#include <memory>
#include <set>
#include <string>

#include "dos/host.h"

// The files of a folder in a work tree that git takes (tracked, or untracked and not ignored),
// by their paths below that folder joined by slashes; the folders above them; and the files
// whose text attribute git has unset.
struct git_view {
    std::set<std::string> files;
    std::set<std::string> folders;
    std::set<std::string> not_text;
};

// What asking git about a folder gave: a view, nothing (no git, or no work tree there), or a
// failure, with git's first line in *why.
enum class git_answer { view, none, failed };

// Asks git, run in the folder as it is held, which files it takes there, and their text
// attributes.
git_answer ask_git(const host_folder* folder, git_view* view, std::string* why);

// Tells whether git has unset the text attribute of the file name in the folder, whether git
// takes the file or not; false outside a work tree.
bool git_not_text(const host_folder* folder, const std::string& name);

// Gives what a run says of a folder at path that git could not answer about, after its own
// word (the program's name, or "Oops!").
std::string git_failure(const std::string& path, const std::string& why);

#endif
