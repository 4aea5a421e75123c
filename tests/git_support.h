// Test support for runs in git work trees: whether git is here, scripts that set repositories
// up, and runs whose git reads nothing of another user's.
#ifndef QUORBE_TESTS_GIT_SUPPORT_H
#define QUORBE_TESTS_GIT_SUPPORT_H

#include <functional>
#include <string>

#include "support.h"

// Tells whether git can be run here.
bool have_git();

#define SKIP_WITHOUT_GIT()                                                                                             \
    do {                                                                                                               \
        if (!have_git())                                                                                               \
            GTEST_SKIP() << "git is not installed (apt-get install git)";                                              \
    } while (false)

// Runs a shell script in directory, with git set up to need nothing outside it.
void shell(const std::string& directory, const std::string& script);

// What a run of quorbe-tree in directory needs for git to read nothing of another user's.
run_options for_git(const std::string& directory);

// Gives the options of a run in directory whose environment is changed by prepare as well.
run_options for_git_with(const std::string& directory, std::function<bool()> prepare);

// A scratch folder with a program that a tree may name, which leaves a mark where it runs, in a
// folder every user may write to: a program that ran as the confined user leaves it too.
class planted {
public:
    planted();

    // Gives the path of the program.
    std::string plant() const { return dir / "marks/plant"; }

    // Tells whether the program ran, and forgets that it did.
    bool ran() const;

    scratch_dir dir;
};

#endif
