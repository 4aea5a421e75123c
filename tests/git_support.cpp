// Test support for runs in git work trees.
#include "git_support.h"

#include <cstdlib>

bool have_git() {
    return run_program("/bin/sh", {"-c", "command -v git"}).status == 0;
}

void shell(const std::string& directory, const std::string& script) {
    std::string setup = "set -e; export HOME=\"$PWD\" GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@x "
                        "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@x; ";
    run_result result = run_program("/bin/sh", {"-c", setup + script}, in_dir(directory));
    ASSERT_EQ(result.status, 0) << script << "\n" << result.output << result.errors;
}

run_options for_git(const std::string& directory) {
    run_options options = in_dir(directory);
    options.prepare_child = [directory] {
        return setenv("HOME", directory.c_str(), 1) == 0 && setenv("GIT_CONFIG_NOSYSTEM", "1", 1) == 0;
    };
    return options;
}
