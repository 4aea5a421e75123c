// How one git is started for a folder, and what its ending says: shared by the questions put to
// git and the choice of the repository they are put to.
#ifndef QUORBE_TREE_GIT_RUN_H
#define QUORBE_TREE_GIT_RUN_H

#include <string>
#include <vector>

#include "tree/git.h"

// A git to start for one folder: the run's setup, the changes to the environment it gets, and
// whether they give the caller's repository.
struct git_call {
    const git_setup* setup;
    std::vector<std::string> changes;
    bool callers = false;  // the caller's repository variables are given, as absolute paths
};

// Settles how git is asked about the folder, whose facts are facts: a view (the call made ready),
// nothing (the folder is in no work tree), or a failure with its reason in *why.
git_answer git_for_folder(const git_setup& setup, const host_folder* folder, const host_file_facts& facts,
                          git_scope scope, git_call* call, std::string* why);

// Runs count gits of the call in folder with the arguments after "git" and the settings that keep
// the tree from naming a program, the i-th fed inputs[i]. One that could not start for want of
// descriptors or processes is started again once the others have ended.
void run_gits(const git_call& call, const host_folder* folder, const std::vector<const char*>& arguments,
              const std::vector<std::string>& inputs, std::vector<host_program_run>& runs);

// Runs a git of the call for each of the commands at once, as run_gits does, the i-th fed inputs[i].
void run_git_commands(const git_call& call, const host_folder* folder,
                      const std::vector<std::vector<const char*>>& commands, const std::vector<std::string>& inputs,
                      std::vector<host_program_run>& runs);

// Runs one git of the call as run_gits does, fed input.
void run_git(const git_call& call, const host_folder* folder, const std::vector<const char*>& arguments,
             const std::string& input, host_program_run* run);

// Tells whether git ended well.
bool git_succeeded(const host_program_run& run);

// Tells whether git refused the folder as lying in no repository.
bool git_found_no_repository(const host_program_run& run);

// Gives why a git that did not end well failed: its first line, or where it printed nothing, how
// it ended.
std::string git_reason(const host_program_run& run);

// Gives git's last line that is not empty, when it differs from its first (the command that its
// refusal of a repository of another user's offers); empty otherwise.
std::string git_hint(const host_program_run& run);

// Tells whether the folder (whose facts are facts), or one above it where git would look, holds a
// .git.
bool repository_around(const host_folder* folder, const host_file_facts& facts);

// Tells whether the folder (whose facts are facts) is the folder at the path top or lies below it.
bool in_work_tree(const host_folder* folder, const host_file_facts& facts, const std::string& top);

#endif
