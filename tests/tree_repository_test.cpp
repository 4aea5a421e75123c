// quorbe-tree and the repositories around a tree: the caller's repository variables answer for
// their own work tree alone, git's index and attributes as git means them, and a repository git
// cannot read, or cannot be run for, stops the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git_support.h"
#include "support.h"

namespace {

const std::string CHANGES = " (tabs from line 1, trailing blanks from line 1, line ends from line 1)";

}  // namespace

namespace {

// Gives the options of a run in directory with the variable set as well.
run_options with_variable(const std::string& directory, const std::string& name, const std::string& value) {
    return for_git_with(directory, [name, value] { return setenv(name.c_str(), value.c_str(), 1) == 0; });
}

// A hook's GIT_DIR and GIT_WORK_TREE name their own work tree: a folder outside it is walked as
// one outside git, every file in it named.
TEST(repository_trust_test, hook_variables_leave_a_folder_outside_alone) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), "git init -q o; printf 'a\\t\\n' > o/a.c; git -C o add a.c; git -C o commit -q -m a; "
                      "mkdir -p p/N; printf 'a\\t\\n' > p/a.c; cp p/a.c p/q.c; cp p/a.c p/N/n.c");
    run_options options = for_git_with(dir.path(), [dir = dir.path()] {
        return setenv("GIT_DIR", (dir + "/o/.git").c_str(), 1) == 0 &&
               setenv("GIT_WORK_TREE", (dir + "/o").c_str(), 1) == 0;
    });
    run_result checked = run_tree_in(dir.path(), {"--check", "p"}, options);
    EXPECT_EQ(checked.output, "would change: p/N/n.c" + CHANGES + "\nwould change: p/a.c" + CHANGES +
                                  "\nwould change: p/q.c" + CHANGES +
                                  "\nquorbe-tree: 3 would change, 0 clean, 0 skipped, 0 not checked\n");
    run_result converted = run_tree_in(dir.path(), {"-j", "1", "p"}, options);
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(read_file(dir / "p/N/n.c"), "a\r\n");
    EXPECT_EQ(read_file(dir / "p/q.c"), "a\r\n");
}

// GIT_DIR alone, as typed from the work tree's top, relative or absolute: a folder below is asked
// about in that repository, by the top git takes it for.
TEST(repository_trust_test, git_dir_alone_answers_for_a_folder_below) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), "git init -q o; cd o; printf 'sub/f.c -text\\n' > .gitattributes; mkdir sub; "
                      "printf 'f\\t\\n' > sub/f.c; printf 'g\\t\\n' > sub/g.c; git add .; git commit -q -m a");
    std::string repo = dir / "o";
    for (const std::string& git_dir : {std::string(".git"), repo + "/.git"}) {
        run_result result = run_tree_in(repo, {"--check", "sub"}, with_variable(repo, "GIT_DIR", git_dir));
        EXPECT_EQ(result.output, "skipped: sub/f.c (git: not text)\nwould change: sub/g.c" + CHANGES +
                                     "\nquorbe-tree: 1 would change, 0 clean, 1 skipped, 0 not checked\n")
            << git_dir;
    }
}

// A .git file that names a repository whose work tree is elsewhere: that repository's index says
// nothing of this folder, which is walked as one outside git.
TEST(repository_trust_test, work_tree_elsewhere_answers_for_nothing_here) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), "git init -q r; mkdir e t; printf 'a\\t\\n' > e/a.c; git -C r config core.worktree \"$PWD/e\"; "
                      "git -C r add a.c; git -C r commit -q -m a; printf 'gitdir: %s/r/.git\\n' \"$PWD\" > t/.git; "
                      "printf 't\\t\\n' > t/t.c");
    std::string tree = dir / "t";
    // The repository is the confined run's too, so that git reads it.
    if (geteuid() == 0)
        give_to_confined_user(dir.path());
    run_result result = run_tree_in(tree, {"--check", "--quiet", "."}, for_git(tree));
    EXPECT_EQ(result.output,
              "would change: ./t.c" + CHANGES + "\nquorbe-tree: 1 would change, 0 clean, 1 skipped, 0 not checked\n");
}

// A pre-commit hook of git commit -a (GIT_INDEX_FILE set to the index's lock) that checks a nested
// repository: that repository answers for itself, inside the hook as outside it.
TEST(repository_trust_test, commit_hook_over_a_nested_repository) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), "git init -q o; cd o; printf 'a\\n' > a.txt; printf 'vendor/\\n' > .gitignore; git add .; "
                      "git commit -q -m a; git init -q vendor/N; cd vendor/N; printf 'gen/\\n' > .gitignore; "
                      "mkdir gen; printf 'k\\t\\n' > gen/kept.c; printf 'i\\t\\n' > gen/ignored.c; "
                      "git add .gitignore; git add -f gen/kept.c; git commit -q -m n; cd ../..; "
                      "printf '#!/bin/sh\\n%s --check --quiet vendor/N > \"%s\"\\nexit 0\\n' \"" +
                          shell_command(tree_binary()) +
                          "\" \"$PWD/../hook.txt\" > .git/hooks/pre-commit; "
                          "chmod +x .git/hooks/pre-commit; printf 'b\\n' > a.txt; git commit -q -a -m b");
    std::string expected =
        "would change: vendor/N/gen/kept.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n"
        "quorbe-tree: 1 would change, 0 clean, 1 skipped, 0 not checked\n";
    EXPECT_EQ(read_file(dir / "hook.txt"), expected);
    std::string repo = dir / "o";
    EXPECT_EQ(run_tree_in(repo, {"--check", "--quiet", "vendor/N"}, for_git(repo)).output, expected);
}

// A submodule of the index whose folder holds no .git is still another repository.
TEST(repository_trust_test, submodule_without_its_repository) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), "git init -q s; printf 's\\n' > s/s.txt; git -C s add s.txt; git -C s commit -q -m s; "
                      "git init -q repo; cd repo; git update-index --add --cacheinfo "
                      "160000,$(git -C ../s rev-parse HEAD),mod; git commit -q -m m; mkdir mod; "
                      "printf 's\\t\\n' > mod/s.c");
    std::string repo = dir / "repo";
    run_result result = run_tree_in(repo, {"--check", "."}, for_git(repo));
    EXPECT_EQ(result.output, "skipped: ./mod (another repository)\n"
                             "quorbe-tree: 0 would change, 0 clean, 1 skipped, 0 not checked\n");
    EXPECT_EQ(result.status, 0);
}

// Where git takes names in any case, a file renamed in case only is the file git lists; where both
// cases are there, the one git lists is taken.
TEST(repository_trust_test, names_in_any_case) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), "git init -q repo; cd repo; git config core.ignorecase true; mkdir Src; "
                      "for name in A.c Src/B.c C.c; do printf 'x\\t\\n' > $name; done; git add .; git commit -q -m a; "
                      "mv A.c a.c; mv Src src; mv src/B.c src/b.c; printf 'y\\t\\n' > c.c");
    std::string repo = dir / "repo";
    run_result result = run_tree_in(repo, {"--check", "."}, for_git(repo));
    EXPECT_EQ(result.output, "would change: ./C.c" + CHANGES + "\nwould change: ./a.c" + CHANGES +
                                 "\nwould change: ./src/b.c" + CHANGES +
                                 "\nquorbe-tree: 3 would change, 0 clean, 0 skipped, 0 not checked\n");
}

// What git's attributes and settings say of a file's line ends in the work tree.
struct line_end_case {
    const char* name;
    std::string attributes;
    std::string settings;  // git config's arguments, or none
    std::string line;      // a.c's line of the report
};

void PrintTo(const line_end_case& row, std::ostream* out) {
    *out << row.name;
}

const line_end_case LINE_END_CASES[] = {
    {"eol_lf", "*.c eol=lf", "", "skipped: ./a.c (git: eol=lf)"},
    {"text_eol_lf", "*.c text eol=lf", "", "skipped: ./a.c (git: eol=lf)"},
    {"text_checked_out_lf", "*.c text", "", "skipped: ./a.c (git: checked out with LF)"},
    {"auto_checked_out_lf", "* text=auto", "", "skipped: ./a.c (git: checked out with LF)"},
    {"auto_core_eol_lf", "* text=auto", "core.eol lf", "skipped: ./a.c (git: checked out with LF)"},
    {"auto_autocrlf_input", "* text=auto", "core.autocrlf input", "skipped: ./a.c (git: checked out with LF)"},
    {"auto_autocrlf", "* text=auto", "core.autocrlf true", "would change: ./a.c" + CHANGES},
    {"auto_core_eol_crlf", "* text=auto", "core.eol crlf", "would change: ./a.c" + CHANGES},
    {"text_eol_crlf", "*.c text eol=crlf", "", "would change: ./a.c" + CHANGES},
    {"unset_text", "*.c -text eol=lf", "", "skipped: ./a.c (git: not text)"},
    {"nothing_said", "*.h text", "", "would change: ./a.c" + CHANGES},
};

class line_end_trust_test : public testing::TestWithParam<line_end_case> {};

// A file git checks out with LF is left alone, named with the reason (alone under -z), so that no
// commit and checkout undoes its conversion.
TEST_P(line_end_trust_test, file_checked_out_with_lf_is_left_alone) {
    SKIP_WITHOUT_GIT();
    const line_end_case& row = GetParam();
    scratch_dir dir;
    write_file(dir / "repo/.git/info/attributes", "");
    shell(dir.path(), "git init -q repo; cd repo; printf '%s\\n' '" + row.attributes +
                          "' > .git/info/attributes; printf 'int\\tx;  \\n' > a.c; git add a.c; git commit -q -m a" +
                          (row.settings.empty() ? "" : "; git config " + row.settings));
    std::string repo = dir / "repo";
    bool skipped = row.line.rfind("skipped: ", 0) == 0;
    run_result checked = run_tree_in(repo, {"--check", "."}, for_git(repo));
    EXPECT_EQ(checked.output,
              row.line + "\nquorbe-tree: " +
                  (skipped ? "0 would change, 0 clean, 1 skipped" : "1 would change, 0 clean, 0 skipped") +
                  ", 0 not checked\n");
    run_result named = run_tree_in(repo, {"--check", "a.c"}, for_git(repo));
    EXPECT_EQ(named.status, skipped ? 0 : 1);
    run_result records = run_tree_in(repo, {"--check", "-z", "."}, for_git(repo));
    EXPECT_EQ(records.output.substr(0, records.output.find('\0')), skipped ? "skipped: ./a.c" : "would change: ./a.c");
}

INSTANTIATE_TEST_SUITE_P(line_ends, line_end_trust_test, testing::ValuesIn(LINE_END_CASES), row_name());

}  // namespace

namespace {

// A repository with what git would have passed over: an ignored file and a -text fixture.
const char* const GUARDED_REPOSITORY = "git init -q repo; cd repo; printf 'build.c\\n' > .gitignore; "
                                       "printf '*.dat.c -text\\n' > .gitattributes; printf 'b\\t\\n' > build.c; "
                                       "printf 'd\\t\\n' > raw.dat.c; printf 'a\\t\\n' > a.c; git add .; "
                                       "git commit -q -m a";

// What git cannot answer about a repository stops the run before any file is touched: git missing
// from the PATH, a .git that git takes for no repository, a .git above the folder named.
struct unreadable_case {
    const char* name;
    std::string script;  // run in the repository
    std::string path;    // the variable PATH, where it is changed
    std::string named;   // the folder named, from the repository's top
    std::string why;     // what the message gives for git's reason
};

void PrintTo(const unreadable_case& row, std::ostream* out) {
    *out << row.name;
}

const unreadable_case UNREADABLE_CASES[] = {
    {"git_missing", "", "/nowhere:/nowhere-else", ".", "could not be started: git is not on the PATH"},
    {"git_missing_above", "mkdir sub; cp a.c sub", "/nowhere:/nowhere-else", "sub",
     "could not be started: git is not on the PATH"},
    {"head_gone", "rm .git/HEAD", "", ".", "fatal: not a git repository (or any of the parent directories): .git"},
    {"head_gone_above", "rm .git/HEAD; mkdir sub; cp a.c sub", "", "sub",
     "fatal: not a git repository (or any of the parent directories): .git"},
};

class unreadable_trust_test : public testing::TestWithParam<unreadable_case> {};

TEST_P(unreadable_trust_test, stops_before_any_file_is_touched) {
    SKIP_WITHOUT_GIT();
    const unreadable_case& row = GetParam();
    scratch_dir dir;
    shell(dir.path(), std::string(GUARDED_REPOSITORY) + (row.script.empty() ? "" : "; " + row.script));
    std::string repo = dir / "repo";
    std::string search = row.path;
    run_options options =
        for_git_with(repo, [search] { return search.empty() || setenv("PATH", search.c_str(), 1) == 0; });
    for (const char* check : {"--check", "--quiet"}) {
        run_result result = run_tree_in(repo, {check, row.named}, options);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "quorbe-tree: git cannot read the repository at " + row.named + ": " + row.why +
                                     "; --no-git walks it without git\n");
        EXPECT_EQ(result.status, 2);
    }
    EXPECT_EQ(read_file(repo + "/build.c"), "b\t\n");
    EXPECT_EQ(read_file(repo + "/raw.dat.c"), "d\t\n");
    EXPECT_EQ(read_file(repo + "/a.c"), "a\t\n");
}

INSTANTIATE_TEST_SUITE_P(repositories, unreadable_trust_test, testing::ValuesIn(UNREADABLE_CASES), row_name());

// A repository met in the walk that git cannot read fails that folder alone; the walk goes on.
TEST(unreadable_trust_test, repository_met_in_the_walk_fails_its_folder) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), std::string(GUARDED_REPOSITORY) + "; rm .git/HEAD; cd ..; printf 'o\\t\\n' > other.c");
    run_result result = run_tree_in(dir.path(), {"--check", "."}, for_git(dir.path()));
    EXPECT_EQ(result.output, "would change: ./other.c" + CHANGES +
                                 "\nnot checked: ./repo: Oops!  git cannot read the repository at ./repo: fatal: "
                                 "not a git repository (or any of the parent directories): .git; --no-git walks it "
                                 "without git\nquorbe-tree: 1 would change, 0 clean, 0 skipped, 1 not checked\n");
    EXPECT_EQ(result.status, 1);
}

// Gives a repository of many files, so that several check-attr run at once, with the guarded files.
std::string many_files_repository(int count) {
    return std::string(GUARDED_REPOSITORY) + "; mkdir many; seq " + std::to_string(count) +
           " | sed 's|^|many/f|; s|$|.h|' | xargs touch; git add many; git commit -q -m many";
}

// With few descriptors, the check-attr that cannot start wait for the others: git's answers are
// whole, and what git passes over stays alone. With fewer still, where git cannot start alone
// (the checkers of many jobs hold a descriptor each), the run stops and says why.
TEST(limits_trust_test, few_descriptors_keep_git_whole) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), many_files_repository(12000));
    std::string repo = dir / "repo";
    auto limited = [&](rlim_t count) {
        return for_git_with(repo, [count] {
            rlimit few{count, count};
            return setrlimit(RLIMIT_NOFILE, &few) == 0;
        });
    };
    run_result starved = run_tree_in(repo, {"--quiet", "-j", "1", "."}, limited(6));
    EXPECT_EQ(starved.output, "");
    EXPECT_EQ(starved.errors, "quorbe-tree: git cannot read the repository at .: could not be started: Too many open "
                              "files; --no-git walks it without git\n");
    EXPECT_EQ(starved.status, 2);
    run_result checked = run_tree_in(repo, {"--check", "--quiet", "-j", "1", "."}, limited(16));
    EXPECT_EQ(checked.errors, "");
    EXPECT_EQ(checked.output, "would change: ./a.c" + CHANGES +
                                  "\nquorbe-tree: 1 would change, 12000 clean, 3 skipped, 0 not checked\n");
    run_result result = run_tree_in(repo, {"--quiet", "-j", "1", "."}, limited(16));
    EXPECT_EQ(result.output, "converted: ./a.c\nquorbe-tree: 1 converted, 12000 clean, 3 skipped, 0 not converted\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(repo + "/build.c"), "b\t\n");
    EXPECT_EQ(read_file(repo + "/raw.dat.c"), "d\t\n");
}

// Every git gets its three standard streams and no other descriptor, though several run at once.
TEST(limits_trust_test, each_git_holds_its_own_descriptors_alone) {
    SKIP_WITHOUT_GIT();
    planted tree;
    shell(tree.dir.path(), many_files_repository(9000));
    // A git before the real one on the PATH, which lists the descriptors it was started with.
    write_file(tree.dir / "marks/bin/git",
               "#!/bin/sh\nls /proc/self/fd > " + tree.dir.path() + "/marks/fds.$$\nexec /usr/bin/git \"$@\"\n");
    ASSERT_EQ(chmod((tree.dir / "marks/bin").c_str(), 0755), 0);
    ASSERT_EQ(chmod((tree.dir / "marks/bin/git").c_str(), 0755), 0);
    std::string repo = tree.dir / "repo";
    std::string search = tree.dir / "marks/bin:/usr/bin:/bin";
    run_result result = run_tree_in(repo, {"--check", "--quiet", "."}, with_variable(repo, "PATH", search));
    EXPECT_EQ(result.output,
              "would change: ./a.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n"
              "quorbe-tree: 1 would change, 9000 clean, 3 skipped, 0 not checked\n");
    size_t listed = 0;
    for (const std::string& name : tree.dir.entries("marks")) {
        if (name.rfind("fds.", 0) != 0)
            continue;
        ++listed;
        // Beside them, the folder ls lists.
        EXPECT_EQ(read_file(tree.dir / ("marks/" + name)), "0\n1\n2\n3\n") << name;
    }
    EXPECT_GE(listed, 5u);
}

}  // namespace
