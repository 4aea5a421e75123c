// quorbe-tree --stdin NAME: standard input converted to standard output as quorbe converts the
// file, a text passed over copied as it is, and a failed read or write told by its status.
#include <gtest/gtest.h>

#include <random>

#include "git_support.h"
#include "support.h"

namespace {

// Random texts made of the bytes that the conversion treats apart, against quorbe's own
// conversion of each as a file.
TEST(tree_stdin_test, converts_as_quorbe_does) {
    constexpr char ALPHABET[] = "\t \r\n\x1a"
                                "ab";
    std::mt19937 random(20270104);
    scratch_dir dir;
    for (int i = 0; i < 60; ++i) {
        std::string text;
        size_t length = random() % 200;
        for (size_t j = 0; j < length; ++j)
            text += ALPHABET[random() % (sizeof ALPHABET - 1)];
        write_file(dir / "T.C", text);
        ASSERT_EQ(run_program(quorbe_binary(), {"T.C"}, in_dir(dir.path())).status, 0);
        run_result filtered = run_program(tree_binary(), {"--stdin", "T.C"}, in_dir(dir.path(), text));
        EXPECT_EQ(filtered.output, read_file(dir / "T.C")) << i;
        EXPECT_EQ(filtered.errors, "");
        EXPECT_EQ(filtered.status, 0);
    }
}

// A text the walk would pass over, as its name or its first bytes say, is copied as it is, with
// the reason on standard error.
struct passed_over_case {
    const char* name;
    const char* file;
    std::string text;
    std::string why;
};

void PrintTo(const passed_over_case& row, std::ostream* out) {
    *out << row.name;
}

const passed_over_case PASSED_OVER_CASES[] = {
    {"makefile", "src/Makefile", "all:\n\tcc a.c\n", "no extension"},
    {"executable", "A.EXE", "MZ\t\n", "an executable"},
    {"unfamiliar", "notes.md", "a  \n", "an unfamiliar extension, .MD"},
    {"script", "run.c", "#!/bin/sh\n\techo\n", "a script: its first line would end in CR"},
    {"utf16", "u.txt", std::string("\xFF\xFE\t\0", 4), "UTF-16"},
    {"binary", "b.c", std::string("a\0\tb\n", 5), "binary: a NUL byte in its first 8 KiB"},
};

class passed_over_test : public testing::TestWithParam<passed_over_case> {};

TEST_P(passed_over_test, is_copied_as_it_is) {
    const passed_over_case& row = GetParam();
    scratch_dir dir;
    run_result result = run_program(tree_binary(), {"--stdin", row.file}, in_dir(dir.path(), row.text));
    EXPECT_EQ(result.output, row.text);
    EXPECT_EQ(result.errors, "skipped: " + std::string(row.file) + " (" + row.why + ")\n");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(texts, passed_over_test, testing::ValuesIn(PASSED_OVER_CASES), row_name());

// In a work tree, git's attributes for the name count as for a file of the walk; --also as well.
TEST(tree_stdin_test, git_attributes_and_also_count) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), "git init -q repo; printf '*.dat.c -text\\n' > repo/.gitattributes");
    std::string repo = dir / "repo";
    run_options fixture = for_git(repo);
    fixture.input = "a\tb\n";
    run_result raw = run_program(tree_binary(), {"--stdin", "fixture.dat.c"}, fixture);
    EXPECT_EQ(raw.output, "a\tb\n");
    EXPECT_EQ(raw.errors, "skipped: fixture.dat.c (git: not text)\n");
    run_result also = run_program(tree_binary(), {"--also", ".md", "--stdin", "notes.md"}, fixture);
    EXPECT_EQ(also.output, "a       b\r\n");
    EXPECT_EQ(also.status, 0);
}

// A read that fails gives nothing on standard output and status 1; so does a write that fails.
TEST(tree_stdin_test, failed_read_or_write_is_status_1) {
    scratch_dir dir;
    write_file(dir / "in.c", "a\tb\n");
    run_options unreadable = in_dir(dir.path());
    unreadable.input_file = dir.path();  // a folder, whose read fails
    run_result read = run_program(tree_binary(), {"--stdin", "a.c"}, unreadable);
    EXPECT_EQ(read.output, "");
    EXPECT_EQ(read.errors, "quorbe-tree: cannot read standard input; what standard output holds is not the text\n");
    EXPECT_EQ(read.status, 1);
    run_result written = run_program(
        "/bin/sh", {"-c", shell_command(tree_binary()) + " --stdin a.c < in.c > /dev/full"}, in_dir(dir.path()));
    EXPECT_EQ(written.errors, "quorbe-tree: cannot write standard output\n");
    EXPECT_EQ(written.status, 1);
}

// git show of a committed file, through the filter, is the file's conversion: the README's
// example of a check against what was committed.
TEST(tree_stdin_test, committed_text_against_the_work_tree) {
    SKIP_WITHOUT_GIT();
    scratch_dir dir;
    shell(dir.path(), "git init -q repo; cd repo; printf 'a\\tb\\n' > a.c; git add a.c; git commit -q -m a");
    std::string repo = dir / "repo";
    ASSERT_EQ(run_program(tree_binary(), {"a.c"}, for_git(repo)).status, 0);
    run_result same = run_program(
        "/bin/sh", {"-c", "git show HEAD:a.c | " + shell_command(tree_binary()) + " --stdin a.c | diff a.c -"},
        for_git(repo));
    EXPECT_EQ(same.output, "");
    EXPECT_EQ(same.status, 0);
}

}  // namespace
