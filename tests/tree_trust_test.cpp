// quorbe-tree in a tree someone else made: no program the tree or its config names is run, the
// git started is the one on the PATH's absolute entries, git's answers apply only to their own
// work tree, and a repository git cannot read stops the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git_support.h"
#include "support.h"

namespace {

const std::string RAW = "int\tx;  \n";
const std::string CONVERTED = "int     x;\r\n";
const std::string CHANGES = " (tabs from line 1, trailing blanks from line 1, line ends from line 1)";

// A config that names a program, set up in a repository holding a.c and src/b.c, committed.
struct config_case {
    const char* name;
    std::string script;  // run in the repository, with $PLANT the program
};

void PrintTo(const config_case& row, std::ostream* out) {
    *out << row.name;
}

const config_case CONFIG_CASES[] = {
    {"fsmonitor", "git config core.fsmonitor \"$PLANT\""},
    {"fsmonitor_by_include",
     "mkdir -p .git/tools; printf '[core]\\n\\tfsmonitor = %s\\n' \"$PLANT\" > .git/tools/git.cfg; "
     "git config include.path tools/git.cfg"},
    {"fsmonitor_by_include_if",
     "mkdir -p .git/tools; printf '[core]\\n\\tfsmonitor = %s\\n' \"$PLANT\" > .git/tools/git.cfg; "
     "git config \"includeIf.gitdir:$PWD/.path\" tools/git.cfg"},
    {"fsmonitor_in_config_worktree",
     "git config extensions.worktreeConfig true; git config --worktree core.fsmonitor \"$PLANT\""},
    {"filters_textconv_pager_credentials_hooks",
     "printf '*.c filter=x diff=x\\n' > .git/info/attributes; for key in filter.x.clean filter.x.smudge "
     "filter.x.process diff.x.textconv diff.external core.pager pager.ls-files pager.check-attr "
     "credential.helper core.askPass core.sshCommand core.editor sequence.editor; do git config $key "
     "\"$PLANT\"; done; mkdir .git/own-hooks; for hook in pre-commit post-checkout post-index-change "
     "fsmonitor-watchman reference-transaction; do cp \"$PLANT\" .git/own-hooks/$hook; done; "
     "git config core.hooksPath \"$PWD/.git/own-hooks\""},
};

class config_trust_test : public testing::TestWithParam<config_case> {};

// Neither --check of the tree, of a file or of a folder, nor a conversion runs the program.
TEST_P(config_trust_test, runs_nothing_the_config_names) {
    SKIP_WITHOUT_GIT();
    const config_case& row = GetParam();
    planted tree;
    shell(tree.dir.path(), "git init -q repo; cd repo; printf 'int\\tx;  \\n' > a.c; mkdir src; cp a.c src/b.c; "
                           "git add a.c src; git commit -q -m x; PLANT=" +
                               tree.plant() + "; " + row.script);
    tree.ran();  // what the setup ran is forgotten
    std::string repo = tree.dir / "repo";
    run_result whole = run_tree_in(repo, {"--check", "--quiet", "."}, for_git(repo));
    EXPECT_EQ(whole.output, "would change: ./a.c" + CHANGES + "\nwould change: ./src/b.c" + CHANGES +
                                "\nquorbe-tree: 2 would change, 0 clean, 0 skipped, 0 not checked\n");
    EXPECT_EQ(whole.errors, "");
    EXPECT_FALSE(tree.ran());
    run_result file = run_tree_in(repo, {"--check", "a.c"}, for_git(repo));
    EXPECT_EQ(file.output, "would change: a.c" + CHANGES +
                               "\nquorbe-tree: 1 would change, 0 clean, 0 skipped, 0 "
                               "not checked\n");
    EXPECT_FALSE(tree.ran());
    run_result folder = run_tree_in(repo, {"--check", "src"}, for_git(repo));
    EXPECT_EQ(folder.status, 1);
    EXPECT_FALSE(tree.ran());
    run_result converted = run_tree_in(repo, {"--quiet", "-j", "1", "."}, for_git(repo));
    EXPECT_EQ(converted.output, "converted: ./a.c\nconverted: ./src/b.c\n"
                                "quorbe-tree: 2 converted, 0 clean, 0 skipped, 0 not converted\n");
    EXPECT_FALSE(tree.ran());
    EXPECT_EQ(read_file(repo + "/a.c"), CONVERTED);
}

INSTANTIATE_TEST_SUITE_P(configs, config_trust_test, testing::ValuesIn(CONFIG_CASES), row_name());

// A partial clone whose promisor remote would run a program to fetch, and the tree's own config
// allowing that transport.
struct fetch_case {
    const char* name;
    std::string settings;  // with $PLANT the program
};

void PrintTo(const fetch_case& row, std::ostream* out) {
    *out << row.name;
}

const fetch_case FETCH_CASES[] = {
    {"ssh_command", "git config remote.origin.url ssh://example.invalid/x; git config core.sshCommand \"$PLANT\"; "
                    "git config protocol.ssh.allow always"},
    {"ext_transport", "git config remote.origin.url \"ext::$PLANT\"; git config protocol.ext.allow always"},
};

class fetch_trust_test : public testing::TestWithParam<fetch_case> {};

// The attribute file git would fetch is refused: the run stops before any file is touched, and
// says so, and the program never runs.
TEST_P(fetch_trust_test, fetches_nothing) {
    SKIP_WITHOUT_GIT();
    const fetch_case& row = GetParam();
    planted tree;
    shell(tree.dir.path(),
          "git init -q repo; cd repo; printf '*.c -text\\n' > .gitattributes; printf 'a\\tb\\n' > a.c; git add .; "
          "git commit -q -m x; git config core.repositoryformatversion 1; git config extensions.partialClone "
          "origin; git config remote.origin.promisor true; PLANT=" +
              tree.plant() + "; " + row.settings +
              "; object=$(git rev-parse :.gitattributes); rm .gitattributes "
              ".git/objects/$(echo $object | cut -c1-2)/$(echo $object | cut -c3-)");
    std::string repo = tree.dir / "repo";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--check", "."}, std::vector<std::string>{"."}}) {
        run_result result = run_tree_in(repo, arguments, for_git(repo));
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors.rfind("quorbe-tree: git cannot read the repository at .: ", 0), 0u) << result.errors;
        EXPECT_EQ(result.status, 2);
        EXPECT_FALSE(tree.ran());
        EXPECT_EQ(read_file(repo + "/a.c"), "a\tb\n");
    }
}

INSTANTIATE_TEST_SUITE_P(fetches, fetch_trust_test, testing::ValuesIn(FETCH_CASES), row_name());

// A PATH whose entry names the current folder (empty, ".", or relative) never finds a git that the
// tree holds: the git on the absolute entries answers.
struct search_case {
    const char* name;
    const char* path;
};

void PrintTo(const search_case& row, std::ostream* out) {
    *out << row.name;
}

const search_case SEARCH_CASES[] = {
    {"empty_entry_first", ":/usr/bin:/bin"},
    {"dot_first", ".:/usr/bin:/bin"},
    {"relative_first", "tools:/usr/bin:/bin"},
    {"empty_entry_last", "/usr/bin:/bin:"},
};

class search_trust_test : public testing::TestWithParam<search_case> {};

TEST_P(search_trust_test, finds_no_git_in_the_tree) {
    SKIP_WITHOUT_GIT();
    const search_case& row = GetParam();
    planted tree;
    shell(tree.dir.path(), "git init -q repo; cd repo; printf 'ignored.c\\n' > .gitignore; printf 'i\\t\\n' > "
                           "ignored.c; mkdir tools sub; printf 'a\\tb\\n' > sub/a.c; for place in . tools sub; do "
                           "cp " +
                               tree.plant() + " $place/git; done");
    std::string repo = tree.dir / "repo";
    std::string search = row.path;
    run_options options = for_git_with(repo, [search] { return setenv("PATH", search.c_str(), 1) == 0; });
    run_result result = run_tree_in(repo, {"--check", "--quiet", "."}, options);
    EXPECT_EQ(result.output, "would change: ./sub/a.c (tabs from line 1, line ends from line 1)\n"
                             "quorbe-tree: 1 would change, 0 clean, 4 skipped, 0 not checked\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_FALSE(tree.ran());
}

INSTANTIATE_TEST_SUITE_P(searches, search_trust_test, testing::ValuesIn(SEARCH_CASES), row_name());

}  // namespace
