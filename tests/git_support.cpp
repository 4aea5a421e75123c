// Test support for runs in git work trees.
#include "git_support.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

bool have_git() {
    return run_program("/bin/sh", {"-c", "command -v git"}).status == 0;
}

void shell(const std::string& directory, const std::string& script) {
    // With set -e the script stops at its first failing command, so a failure midway still reaches
    // the status checked below.
    std::string setup = "set -e; export HOME=\"$PWD\" GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@x "
                        "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@x; ";
    run_result result = run_program("/bin/sh", {"-c", setup + script}, in_dir(directory));
    // A fatal assertion returns from this function only; the calling test goes on.
    ASSERT_EQ(result.status, 0) << script << "\n" << result.output << result.errors;
}

run_options for_git(const std::string& directory) {
    run_options options = in_dir(directory);
    // Captured by copy, because the lambda outlives this call inside the returned options.
    options.prepare_child = [directory] {
        return setenv("HOME", directory.c_str(), 1) == 0 && setenv("GIT_CONFIG_NOSYSTEM", "1", 1) == 0;
    };
    return options;
}

run_options for_git_with(const std::string& directory, std::function<bool()> prepare) {
    run_options options = for_git(directory);
    std::function<bool()> first = options.prepare_child;
    // The git settings come first, so prepare can override HOME; if they fail, prepare is not run.
    options.prepare_child = [first, prepare] { return first() && prepare(); };
    return options;
}

planted::planted() {
    write_file(dir / "marks/plant", "#!/bin/sh\ntouch " + dir.path() + "/marks/ran\nexit 1\n");
    // The sticky bit lets every user add a mark but not remove another user's files.
    EXPECT_EQ(chmod((dir / "marks").c_str(), 01777), 0);
    EXPECT_EQ(chmod((dir / "marks/plant").c_str(), 0755), 0);
}

bool planted::ran() const {
    bool marked = access((dir / "marks/ran").c_str(), F_OK) == 0;
    unlink((dir / "marks/ran").c_str());
    return marked;
}
