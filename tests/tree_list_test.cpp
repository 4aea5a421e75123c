// quorbe-tree -l: the names alone of the files that would change or were converted, for a script
// and xargs -0, with every failure on standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

const std::string RAW = "int\tx;  \n";
const std::string CONVERTED = "int     x;\r\n";

// A tree with names a shell splits, one a reader of lines splits, one that starts with a dash, a
// clean file, a file passed over and one that cannot be read.
class tree_list_test : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"t/a b.c", "t/new\nline.c", "t/-dash.c", "t/sub/z.c"})
            write_file(dir / name, RAW);
        write_file(dir / "t/clean.c", CONVERTED);
        write_file(dir / "t/x.o", RAW);
        write_file(dir / "t/locked.c", RAW);
    }

    // Gives the options of a run in which t/locked.c cannot be read.
    run_options locked() const {
        run_options options;
        options.prepare_child = [path = dir / "t/locked.c"] { return chmod(path.c_str(), 0) == 0; };
        return options;
    }

    scratch_dir dir;
};

TEST_F(tree_list_test, names_what_would_change_one_a_line) {
    run_result result = run_tree_in(dir.path(), {"--check", "-l", "t"}, locked());
    EXPECT_EQ(result.output, "t/-dash.c\nt/a b.c\n\"t/new\\nline.c\"\nt/sub/z.c\n");
    EXPECT_EQ(result.errors, "not checked: t/locked.c: Oops!  Cannot read file t/locked.c\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(tree_list_test, names_go_raw_through_xargs) {
    ASSERT_EQ(unlink((dir / "t/locked.c").c_str()), 0);
    std::string pipeline = shell_command(tree_binary()) + " --check -l -z t | xargs -0 printf '[%s]'";
    run_result result = run_program("/bin/sh", {"-c", pipeline}, in_dir(dir.path()));
    EXPECT_EQ(result.output, "[t/-dash.c][t/a b.c][t/new\nline.c][t/sub/z.c]");
    EXPECT_EQ(result.errors, "");
}

TEST_F(tree_list_test, names_what_was_converted) {
    run_result result = run_tree_in(dir.path(), {"-l", "-z", "-j", "1", "t"}, locked());
    const std::string end(1, '\0');
    EXPECT_EQ(result.output, "t/-dash.c" + end + "t/a b.c" + end + "t/new\nline.c" + end + "t/sub/z.c" + end);
    EXPECT_EQ(result.errors, "not converted: t/locked.c: Oops!  Cannot read file t/locked.c\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "t/a b.c"), CONVERTED);
    EXPECT_EQ(read_file(dir / "t/x.o"), RAW);
    run_result again = run_tree_in(dir.path(), {"-l", "t/a b.c", "t/clean.c"});
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(again.status, 0);
}

}  // namespace
