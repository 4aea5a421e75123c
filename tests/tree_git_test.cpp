// quorbe-tree in git work trees and for real repositories: git's own answers about the files,
// another repository passed over, clean files left alone, scripts, --exclude, --also . and the
// options a user tries first.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git_support.h"
#include "support.h"
#include "tree/exclude.h"

namespace {

const std::string RAW = "int\tx;  \n";
const std::string CONVERTED = "int     x;\r\n";

// A repository with the shapes of a DOS-era one: sources, a makefile, a batch file, a shell
// script, a vendored folder that .gitattributes marks binary, ignored build output, an
// untracked file, a submodule and a nested repository.
const char* const DOS_REPOSITORY =
    "git init -q subsrc; printf 's\\tc\\n' > subsrc/s.c; git -C subsrc add s.c; "
    "git -C subsrc commit -q -m s; git init -q repo; cd repo; "
    "printf 'test/** binary\\n' > .gitattributes; printf 'build/\\n*.o\\n' > .gitignore; "
    "mkdir kernel test build; printf 'int\\tmain;\\n' > kernel/main.c; "
    "printf 'int clean;\\r\\n' > kernel/clean.c; printf 'all:\\n\\tcc main.c\\n' > kernel/makefile; "
    "printf 'x\\t\\n' > kernel/x.o; printf '@echo off\\n' > boot.bat; "
    "printf '#!/bin/sh\\necho\\tbuilt\\n' > build.sh; printf 'v\\tt\\n' > test/vendored.c; "
    "printf 'out\\t\\n' > build/out.c; git add .gitattributes .gitignore kernel boot.bat "
    "build.sh test; git -c protocol.file.allow=always submodule add -q ../subsrc sub; "
    "git commit -q -m init; printf 'new\\t\\n' > notes.c; git init -q nested; "
    "printf 'n\\t\\n' > nested/n.c";

// The lines of the walk that pass files over in that repository.
const std::string SKIPS_BEFORE_BOOT = "skipped: ./.gitattributes (an unfamiliar extension, .GIT)\n"
                                      "skipped: ./.gitignore (an unfamiliar extension, .GIT)\n"
                                      "skipped: ./.gitmodules (an unfamiliar extension, .GIT)\n";

// In a work tree only what git takes is taken: the vendored folder, the submodule, the nested
// repository and what git ignores are left alone, and so are the makefile and the script.
TEST(tree_git_test, changes_only_what_a_maintainer_wants) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), DOS_REPOSITORY);
    std::string repo = dir / "repo";
    run_result checked = run_tree_in(repo, {"--check", "--also", ".sh", "."}, for_git(repo));
    EXPECT_EQ(checked.output,
              SKIPS_BEFORE_BOOT +
                  "would change: ./boot.bat (line ends from line 1)\n"
                  "skipped: ./build.sh (a script: its first line would end in CR)\n"
                  "would change: ./kernel/main.c (tabs from line 1, line ends from line 1)\n"
                  "skipped: ./kernel/makefile (no extension)\n"
                  "skipped: ./nested (another repository)\n"
                  "would change: ./notes.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n"
                  "skipped: ./sub (another repository)\n"
                  "skipped: ./test/vendored.c (git: not text)\n"
                  "quorbe-tree: 3 would change, 1 clean, 8 skipped, 0 not checked\n");
    EXPECT_EQ(checked.status, 1);
    run_result converted = run_tree_in(repo, {"-j", "1", "--quiet", "."}, for_git(repo));
    EXPECT_EQ(converted.output, "converted: ./boot.bat\nconverted: ./kernel/main.c\nconverted: ./notes.c\n"
                                "quorbe-tree: 3 converted, 1 clean, 8 skipped, 0 not converted\n");
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(read_file(repo + "/kernel/makefile"), "all:\n\tcc main.c\n");
    EXPECT_EQ(read_file(repo + "/test/vendored.c"), "v\tt\n");
    EXPECT_EQ(read_file(repo + "/build/out.c"), "out\t\n");
    EXPECT_EQ(read_file(repo + "/sub/s.c"), "s\tc\n");
    EXPECT_EQ(read_file(repo + "/nested/n.c"), "n\t\n");
    EXPECT_EQ(read_file(repo + "/build.sh"), "#!/bin/sh\necho\tbuilt\n");
    run_result status =
        run_program("/bin/sh", {"-c", "HOME=$PWD git -c safe.directory='*' status --short"}, in_dir(repo));
    EXPECT_EQ(status.output, " M boot.bat\n M kernel/main.c\n?? nested/\n?? notes.c\n");
}

// Walked from outside any work tree, each repository in it is walked by its own git's answers.
TEST(tree_git_test, each_repository_by_its_own_rules) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(),
          "mkdir projects; cd projects; git init -q one; printf 'gen.c\\n' > one/.gitignore; "
          "printf 'g\\t\\n' > one/gen.c; printf 'a\\t\\n' > one/a.c; mkdir two; printf 'b\\t\\n' > two/b.c");
    run_result result = run_tree_in(dir.path(), {"--check", "--quiet", "projects"}, for_git(dir.path()));
    EXPECT_EQ(result.output,
              "would change: projects/one/a.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n"
              "would change: projects/two/b.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n"
              "quorbe-tree: 2 would change, 0 clean, 1 skipped, 0 not checked\n");
}

// A file named is taken even where git ignores it, but not where git marks it as no text;
// --no-git walks the folders as they are.
TEST(tree_git_test, named_files_and_no_git) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(),
          "git init -q r; printf 'ignored.c\\n' > r/.gitignore; printf '*.dat.c -text\\n' > r/.gitattributes; "
          "printf 'i\\t\\n' > r/ignored.c; printf 'd\\t\\n' > r/raw.dat.c");
    std::string repo = dir / "r";
    run_result named = run_tree_in(repo, {"--check", "ignored.c", "raw.dat.c"}, for_git(repo));
    EXPECT_EQ(named.output,
              "would change: ignored.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n"
              "skipped: raw.dat.c (git: not text)\n"
              "quorbe-tree: 1 would change, 0 clean, 1 skipped, 0 not checked\n");
    run_result walked = run_tree_in(repo, {"--check", "--quiet", "--no-git", "."}, for_git(repo));
    EXPECT_EQ(walked.output,
              "would change: ./ignored.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n"
              "would change: ./raw.dat.c (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n"
              "quorbe-tree: 2 would change, 0 clean, 2 skipped, 0 not checked\n");
}

// A repository git will not read stops the run before any file is touched.
TEST(tree_git_test, unreadable_repository_stops_the_run) {
    SKIP_WITHOUT_GIT();
    if (geteuid() != 0)
        GTEST_SKIP() << "git refuses another user's repository only to root here";
    scratch_dir dir;
    shell(dir.path(), "git init -q repo; printf 'a\\t\\n' > repo/a.c");
    ASSERT_EQ(run_program("/bin/chown", {"-R", std::to_string(confined_user() + 2), dir / "repo"}).status, 0);
    run_result result = run_program(tree_binary(), {"repo"}, for_git(dir.path()));
    std::string repo = dir / "repo";
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "quorbe-tree: git cannot read the repository at repo: fatal: detected dubious ownership "
              "in repository at '" +
                  repo + "'; --no-git walks it without git\n  git config --global --add safe.directory " + repo + "\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read_file(repo + "/a.c"), "a\t\n");
    run_result without = run_program(tree_binary(), {"--no-git", "repo"}, for_git(dir.path()));
    EXPECT_EQ(without.status, 0) << without.output;
    EXPECT_EQ(read_file(repo + "/a.c"), "a\r\n");
}

// A clean file keeps its inode and its modification time; only the others are converted.
TEST(tree_git_test, clean_file_is_left_alone) {
    scratch_dir dir;
    write_file(dir / "src/clean.c", CONVERTED);
    write_file(dir / "src/raw.c", RAW);
    struct stat before;
    ASSERT_EQ(stat((dir / "src/clean.c").c_str(), &before), 0);
    run_result result = run_tree_in(dir.path(), {"src"});
    EXPECT_EQ(result.output, "converted: src/raw.c\nquorbe-tree: 1 converted, 1 clean, 0 skipped, 0 not converted\n");
    struct stat after;
    ASSERT_EQ(stat((dir / "src/clean.c").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(dir / "src/raw.c"), CONVERTED);
}

// --also . takes the names with no extension and those ending in a dot; --exclude passes over
// names and paths, unnamed, but never a path named on the command line.
TEST(tree_git_test, also_dot_and_exclude) {
    scratch_dir dir;
    for (const char* name : {"src/Makefile", "src/OLD.", "src/a.c", "src/gen/x.c", "src/y.gen.c", "vendor/v.c"})
        write_file(dir / name, RAW);
    run_result result =
        run_tree_in(dir.path(), {"--check", "--quiet", "--also", ".", "--exclude", "gen/", "--exclude=*.gen.c",
                                 "--exclude", "/vendor", "src", "vendor", "vendor/v.c"});
    const std::string what = " (tabs from line 1, trailing blanks from line 1, line ends from line 1)\n";
    EXPECT_EQ(result.output, "would change: src/Makefile" + what + "would change: src/OLD." + what +
                                 "would change: src/a.c" + what + "would change: vendor/v.c" + what +
                                 "quorbe-tree: 4 would change, 0 clean, 0 skipped, 0 not checked\n");
}

// A pattern of --exclude, a path, and whether they match.
struct pattern_case {
    const char* name;
    const char* pattern;
    const char* text;
    bool matches;
};

const pattern_case PATTERN_CASES[] = {
    {"literal", "a.c", "a.c", true},
    {"star", "*.c", "main.c", true},
    {"star_not_across_a_slash", "*.c", "src/main.c", false},
    {"star_in_a_folder", "src/*.c", "src/main.c", true},
    {"star_empty", "a*.c", "a.c", true},
    {"question", "?.c", "a.c", true},
    {"question_not_a_slash", "a?b", "a/b", false},
    {"two_stars", "*/*", "a/b", true},
    {"leading_dot", "*.c", ".hidden.c", true},
    {"no_match", "*.h", "a.c", false},
    {"longer_text", "a", "ab", false},
    {"case_counts", "A.C", "a.c", false},
    {"stars_that_backtrack", "*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
};

void PrintTo(const pattern_case& row, std::ostream* out) {
    *out << row.name;
}

class pattern_test : public testing::TestWithParam<pattern_case> {};

// On the patterns that both know, the matcher agrees with fnmatch(3) with FNM_PATHNAME.
TEST_P(pattern_test, agrees_with_fnmatch) {
    const pattern_case& row = GetParam();
    EXPECT_EQ(pattern_matches(row.pattern, row.text, false), row.matches);
    EXPECT_EQ(fnmatch(row.pattern, row.text, FNM_PATHNAME) == 0, row.matches);
}

INSTANTIATE_TEST_SUITE_P(patterns, pattern_test, testing::ValuesIn(PATTERN_CASES), row_name());

// What fnmatch(3) does not know: **/ spans folders, /** ends in all below, case folds on Windows.
TEST(pattern_test, spans_folders_and_folds_case_where_asked) {
    EXPECT_TRUE(pattern_matches("**/x.c", "x.c", false));
    EXPECT_TRUE(pattern_matches("**/x.c", "a/b/x.c", false));
    EXPECT_TRUE(pattern_matches("a/**/b", "a/b", false));
    EXPECT_TRUE(pattern_matches("a/**/b", "a/x/y/b", false));
    EXPECT_FALSE(pattern_matches("a/**/b", "a/x/c", false));
    EXPECT_TRUE(pattern_matches("vendor/**", "vendor/a/b.c", false));
    EXPECT_TRUE(pattern_matches("A.C", "a.c", true));
    EXPECT_TRUE(excluded({"build/"}, "x/build", "build", true, false));
    EXPECT_FALSE(excluded({"build/"}, "x/build", "build", false, false));
    EXPECT_TRUE(excluded({"/top/*.c"}, "top/a.c", "a.c", false, false));
    EXPECT_FALSE(excluded({"top/*.c"}, "x/top/a.c", "a.c", false, false));
}

// The options a user tries first.
TEST(tree_git_test, version_and_help) {
    run_result version = run_program(tree_binary(), {"--version"});
    EXPECT_EQ(version.output, "quorbe-tree " QUORBE_VERSION "\n");
    EXPECT_EQ(version.status, 0);
    run_result help = run_program(tree_binary(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage:  quorbe-tree ", 0), 0u);
    for (const char* said : {"--check", "--exclude", "--no-git", "-z", "--quiet", "Status: 0"})
        EXPECT_NE(help.output.find(said), std::string::npos) << said;
    EXPECT_LE(std::count(help.output.begin(), help.output.end(), '\n'), 24);
}

}  // namespace

// The README's .gitattributes lines, in a repository converted, committed and cloned with each
// core.autocrlf: every clone is clean, its shell script runs and its makefile builds.
TEST(tree_git_test, readme_attributes_hold_in_every_clone) {
    SKIP_WITHOUT_GIT();
    if (run_program("/bin/sh", {"-c", "command -v make"}).status != 0)
        GTEST_SKIP() << "make is not installed (apt-get install make)";
    std::string readme = read_file(std::string(QUORBE_SOURCE_DIR) + "/README.md");
    size_t section = readme.find("### Git and line ends");
    ASSERT_NE(section, std::string::npos);
    size_t block = readme.find("```text\n", section);
    ASSERT_NE(block, std::string::npos);
    block += 8;
    std::string attributes;
    for (size_t at = block; readme.compare(at, 5, "  ```") != 0 && at < readme.size();) {
        size_t end = readme.find('\n', at);
        attributes += readme.substr(at, end - at).erase(0, 2) + "\n";
        at = end + 1;
    }
    ASSERT_NE(attributes.find("eol=crlf"), std::string::npos) << attributes;
    scratch_dir dir;
    write_file(dir / "src/.gitattributes", attributes);
    write_file(dir / "src/a.c", "int\tx;\n");
    write_file(dir / "src/run.sh", "#!/bin/sh\necho ran\n");
    write_file(dir / "src/Makefile", "all:\n\t@echo built\n");
    shell(dir.path(), "cd src; chmod +x run.sh; git init -q; git add .; git commit -q -m raw");
    std::string src = dir / "src";
    run_result converted = run_program(tree_binary(), {"--quiet", "."}, for_git(src));
    EXPECT_EQ(converted.output, "converted: ./a.c\nquorbe-tree: 1 converted, 0 clean, 3 skipped, 0 not converted\n");
    shell(dir.path(), "cd src; git add -A; git commit -q -m converted");
    for (const char* setting : {"input", "false", "true"}) {
        SCOPED_TRACE(setting);
        std::string clone = dir / (std::string("clone-") + setting);
        shell(dir.path(), "git clone -q -c core.autocrlf=" + std::string(setting) + " src " + clone);
        run_result checked = run_program(tree_binary(), {"--check", "--quiet", "."}, for_git(clone));
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_EQ(run_program("/bin/sh", {"-c", "./run.sh && make -s"}, in_dir(clone)).output, "ran\nbuilt\n");
        EXPECT_EQ(read_file(clone + "/a.c"), "int     x;\r\n");
    }
}
