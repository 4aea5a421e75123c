// quorbe-tree at its edges on POSIX: conversions that end badly, descriptors and folders it cannot
// have, files it cannot read, and trees that span two file systems.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

const std::string RAW = "int\tx;  \n";
const std::string CONVERTED = "int     x;\r\n";
const std::string RAW_CHANGES = " (tabs from line 1, trailing blanks from line 1, line ends from line 1)";

std::string converted_summary(int converted, int skipped, int failed) {
    return "quorbe-tree: " + std::to_string(converted) + " converted, 0 clean, " + std::to_string(skipped) +
           " skipped, " + std::to_string(failed) + " not converted\n";
}

std::string checked_summary(int changed, int skipped, int failed) {
    return "quorbe-tree: " + std::to_string(changed) + " would change, 0 clean, " + std::to_string(skipped) +
           " skipped, " + std::to_string(failed) + " not checked\n";
}

// Runs the tree companion built with faults, asking for faults, confined to directory.
run_result run_faulty_tree(const std::string& directory, const std::string& faults,
                           const std::vector<std::string>& arguments, run_options options = {}) {
    options.program = faulty_tree_binary();
    std::vector<std::string> words{"fault:" + faults, "--no-git"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run_tree_in(directory, words, options);
}

// A conversion that ends in a way of its own: what the run reports of it, and the file untouched.
struct ending_case {
    const char* name;
    const char* faults;
    std::vector<std::string> arguments;
    std::string line;
};

const ending_case ENDING_CASES[] = {
    // A conversion killed by a signal did not convert, whatever its status reads as a number.
    {"killed_by_a_signal", "kill-job", {"src"}, "not converted: src/a.c: Oops!  quorbe was ended by a signal"},
    // A conversion whose process ends a while after its output has closed: its status is waited
    // for, not taken before it is there.
    {"exit_after_its_output_closed",
     "slow-exit",
     {"to_tool.c"},
     "not converted: to_tool.c: Oops!  Quorbe cannot be used on EXE COM or OBJ files such as to_tool.c"},
};

void PrintTo(const ending_case& row, std::ostream* out) {
    *out << row.name;
}

class tree_ending_test : public scratch_test<ending_case> {};

TEST_P(tree_ending_test, reports_the_file_not_converted) {
    const ending_case& row = GetParam();
    write_file(dir / "src/a.c", RAW);
    write_file(dir / "tool.exe", RAW);
    ASSERT_EQ(symlink("tool.exe", (dir / "to_tool.c").c_str()), 0);
    run_result result = run_faulty_tree(dir.path(), row.faults, row.arguments);
    EXPECT_EQ(result.output, row.line + "\n" + converted_summary(0, 0, 1));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "src/a.c"), RAW);
    EXPECT_EQ(read_file(dir / "tool.exe"), RAW);
    EXPECT_EQ(dir.entries("src"), std::vector<std::string>{"a.c"});
}

INSTANTIATE_TEST_SUITE_P(endings, tree_ending_test, testing::ValuesIn(ENDING_CASES), row_name());

// Gives a preparation that lets the run have at most limit descriptors open.
std::function<bool()> descriptor_limit(rlim_t limit) {
    return [limit] {
        rlimit descriptors{limit, limit};
        return setrlimit(RLIMIT_NOFILE, &descriptors) == 0;
    };
}

constexpr rlim_t FEW_DESCRIPTORS = 48;
constexpr int MANY_FILES = 120;

// Many files, as many named as walked, under a descriptor limit that no run leaking one a file
// could stay within: every one converted, and checked first.
TEST(tree_edges_test, descriptors_are_not_kept_from_file_to_file) {
    scratch_dir dir;
    std::vector<std::string> named{"--jobs", "2"};
    for (int i = 0; i < MANY_FILES; ++i) {
        write_file(dir / ("src/f" + std::to_string(i) + ".c"), RAW);
        write_file(dir / ("named/f" + std::to_string(i) + ".c"), RAW);
        named.push_back("named/f" + std::to_string(i) + ".c");
    }
    named.push_back("src");
    run_options options;
    options.prepare_child = descriptor_limit(FEW_DESCRIPTORS);
    std::vector<std::string> checking = named;
    checking.insert(checking.begin(), "--check");
    run_result checked = run_tree_in(dir.path(), checking, options);
    EXPECT_EQ(checked.output.find("not checked: "), std::string::npos) << checked.output.substr(0, 400);
    EXPECT_EQ(checked.status, 1);
    run_result result = run_tree_in(dir.path(), named, options);
    EXPECT_EQ(result.output.find("not converted: "), std::string::npos) << result.output.substr(0, 400);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "src/f0.c"), CONVERTED);
    EXPECT_EQ(read_file(dir / ("src/f" + std::to_string(MANY_FILES - 1) + ".c")), CONVERTED);
    EXPECT_EQ(read_file(dir / ("named/f" + std::to_string(MANY_FILES - 1) + ".c")), CONVERTED);
}

// A FIFO named is a mistake of usage (one met in the walk is passed over); nothing opens it.
TEST(tree_edges_test, fifo_named_is_neither_a_file_nor_a_folder) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.c").c_str(), 0644), 0);
    run_result result = run_tree_in(dir.path(), {"--check", "pipe.c"});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "quorbe-tree: pipe.c is neither a file nor a folder\n");
    EXPECT_EQ(result.status, 2);
}

// A folder named that cannot be opened ends the run before anything is checked, naming it.
TEST(tree_edges_test, folder_named_that_cannot_be_read_ends_the_run) {
    scratch_dir dir;
    write_file(dir / "src/a.c", RAW);
    write_file(dir / "src/locked/b.c", RAW);
    run_options options;
    // The run's user owns the folder, and mode 000 refuses even its owner.
    options.prepare_child = [&dir] { return chmod((dir / "src/locked").c_str(), 0) == 0; };
    run_result result = run_tree_in(dir.path(), {"src/a.c", "src/locked"}, options);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "quorbe-tree: cannot read src/locked\n");
    EXPECT_EQ(result.status, 2);
    ASSERT_EQ(chmod((dir / "src/locked").c_str(), 0755), 0);
    EXPECT_EQ(read_file(dir / "src/a.c"), RAW);
}

// A folder that cannot be opened or listed is a failure, named, and the rest is checked.
TEST(tree_edges_test, folder_that_cannot_be_read_is_a_failure) {
    scratch_dir dir;
    write_file(dir / "src/a.c", RAW);
    write_file(dir / "src/locked/b.c", RAW);
    run_options options;
    // The run's user owns the folder, and mode 000 refuses even its owner.
    options.prepare_child = [&dir] { return chmod((dir / "src/locked").c_str(), 0) == 0; };
    run_result result = run_tree_in(dir.path(), {"--check", "src"}, options);
    chmod((dir / "src/locked").c_str(), 0755);
    EXPECT_EQ(result.output, "would change: src/a.c" + RAW_CHANGES +
                                 "\nnot checked: src/locked: Oops!  Cannot read directory src/locked\n" +
                                 checked_summary(1, 0, 1));
    EXPECT_EQ(result.status, 1);

    run_result unlisted = run_faulty_tree(dir.path(), "unlistable", {"--check", "src"});
    EXPECT_EQ(unlisted.output, "not checked: src: Oops!  Cannot read directory src\n" + checked_summary(0, 0, 1));
    EXPECT_EQ(unlisted.status, 1);
}

// A read that fails in a file's first 8 KiB is a failure, not a look at what was read before it.
TEST(tree_edges_test, failed_read_at_the_start_is_a_failure) {
    scratch_dir dir;
    std::string wide = "\xff\xfe";
    for (int i = 0; i < 4096; ++i)
        wide += std::string("a\0", 2);
    write_file(dir / "src/wide.txt", wide);
    run_result result = run_faulty_tree(dir.path(), "bad-block", {"src"});
    EXPECT_EQ(result.output,
              "not converted: src/wide.txt: Oops!  Cannot read file src/wide.txt\n" + converted_summary(0, 0, 1));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "src/wide.txt"), wide);
}

// Two file systems in one tree, whose files have the same numbers on each: a file is known by its
// file system as well as its number. Mounting needs root.
TEST(tree_edges_test, files_of_two_file_systems_are_told_apart) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    scratch_dir dir;
    for (const char* part : {"one", "two"})
        ASSERT_EQ(mkdir((dir / part).c_str(), 0755), 0);
    if (mount("tmpfs", (dir / "one").c_str(), "tmpfs", 0, "mode=0755") != 0)
        GTEST_SKIP() << "this host lets no tmpfs be mounted here";
    bool second = mount("tmpfs", (dir / "two").c_str(), "tmpfs", 0, "mode=0755") == 0;
    if (second) {
        write_file(dir / "one/a.c", RAW);
        write_file(dir / "two/a.c", RAW);
        run_result result = run_tree_in(dir.path(), {"one", "two"});
        EXPECT_EQ(result.output, "converted: one/a.c\nconverted: two/a.c\n" + converted_summary(2, 0, 0));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir / "two/a.c"), CONVERTED);
        umount2((dir / "two").c_str(), MNT_DETACH);
    }
    umount2((dir / "one").c_str(), MNT_DETACH);
    ASSERT_TRUE(second);
}

// A folder mounted a second time inside the tree is walked once: its file is converted once, under
// the name the walk met first. Mounting needs root.
TEST(tree_edges_test, folder_mounted_twice_in_the_tree_is_walked_once) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    scratch_dir dir;
    write_file(dir / "tree/a/x.c", RAW);
    ASSERT_EQ(mkdir((dir / "tree/b").c_str(), 0755), 0);
    if (mount((dir / "tree/a").c_str(), (dir / "tree/b").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "this host lets no folder be mounted here";
    run_result result = run_tree_in(dir.path(), {"--no-git", "tree"});
    umount2((dir / "tree/b").c_str(), MNT_DETACH);
    EXPECT_EQ(result.output, "converted: tree/a/x.c\n" + converted_summary(1, 0, 0));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "tree/a/x.c"), CONVERTED);
}

// --check in checkers, which read each file once, says of every file what --check in this one
// says, which compares the file with its conversion: the same lines, in the same order.
TEST(tree_edges_test, checkers_say_what_the_comparison_says) {
    scratch_dir dir;
    const std::vector<std::string> pieces = {"a",  "\t", " ", "\r",   "\n",     "\r\n",    "\x1a",
                                             "\0", "#!", "x", "  \t", "\r\r\n", "\xff\xfe"};
    std::mt19937 random(20261226);
    constexpr int FILES = 600;
    for (int i = 0; i < FILES; ++i) {
        std::string text;
        size_t count = random() % 12;
        for (size_t j = 0; j < count; ++j)
            text += pieces[random() % pieces.size()];
        // Some past the first read of a checker and the comparison's bufferful, with their
        // changes near the edges.
        if (i % 50 == 0)
            text = std::string(65536 + random() % 3 - 1, 'x') + text;
        if (i % 50 == 1)
            text = std::string(20480 + random() % 3 - 1, 'y') + text;
        write_file(dir / ("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".c"), text);
    }
    run_result serial = run_tree_in(dir.path(), {"--check", "--jobs", "1", "src"});
    run_result checkers = run_tree_in(dir.path(), {"--check", "--jobs", "8", "src"});
    EXPECT_EQ(checkers.output, serial.output);
    EXPECT_EQ(checkers.status, serial.status);
    EXPECT_NE(serial.output.find("would change: "), std::string::npos);
    EXPECT_NE(serial.output.find("skipped: "), std::string::npos);
    EXPECT_EQ(serial.output.find(" 0 clean"), std::string::npos) << serial.output.substr(serial.output.rfind("quorbe"));
    // The conversion takes the same look at each file: it converts every file that would change
    // and leaves every other one, after which none would change.
    std::string expected = serial.output.substr(serial.output.rfind("quorbe-tree: "));
    expected.replace(expected.find(" would change,"), sizeof " would change," - 1, " converted,");
    expected.replace(expected.find(" not checked"), sizeof " not checked" - 1, " not converted");
    run_result converted = run_tree_in(dir.path(), {"src"});
    EXPECT_EQ(converted.output.substr(converted.output.rfind("quorbe-tree: ")), expected);
    run_result after = run_tree_in(dir.path(), {"--check", "--jobs", "1", "src"});
    EXPECT_EQ(after.output.find("would change: "), std::string::npos) << after.output;
}

// A conversion whose fork fails for want of processes waits for another to end and is tried
// again: every file is converted.
TEST(tree_edges_test, fork_out_of_processes_for_now_is_tried_again) {
    scratch_dir dir;
    constexpr int FILES = 5;
    for (int i = 0; i < FILES; ++i)
        write_file(dir / ("src/f" + std::to_string(i) + ".c"), RAW);
    run_result result = run_faulty_tree(dir.path(), "busy-fork", {"--jobs", "2", "src"});
    EXPECT_EQ(result.output.find("not converted: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(converted_summary(FILES, 0, 0)), std::string::npos) << result.output;
    EXPECT_EQ(result.status, 0);
    for (int i = 0; i < FILES; ++i)
        EXPECT_EQ(read_file(dir / ("src/f" + std::to_string(i) + ".c")), CONVERTED) << i;
}

// A checker that ends while it holds a file ends the run: that file is named, status 1.
TEST(tree_edges_test, checker_that_ends_is_a_failure) {
    scratch_dir dir;
    write_file(dir / "src/a.c", RAW);
    run_result result = run_faulty_tree(dir.path(), "kill-checker", {"--check", "--jobs", "2", "src"});
    EXPECT_EQ(result.output,
              "not checked: src/a.c: Oops!  The check of src/a.c ended unexpectedly\n" + checked_summary(0, 0, 1));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "src/a.c"), RAW);
}

// A file system that gives a file a little at a time: its first 8 KiB are still looked at whole,
// in checkers and in the program's own process alike.
TEST(tree_edges_test, short_reads_still_show_a_nul_in_the_first_8_kib) {
    scratch_dir dir;
    write_file(dir / "src/late.c", std::string(6000, 'x') + '\0' + "\n");
    for (const char* jobs : {"--jobs=4", "--jobs=1"}) {
        SCOPED_TRACE(jobs);
        run_result result = run_faulty_tree(dir.path(), "short-reads", {"--check", jobs, "src"});
        EXPECT_EQ(result.output,
                  "skipped: src/late.c (binary: a NUL byte in its first 8 KiB)\n" + checked_summary(0, 1, 0));
        EXPECT_EQ(result.status, 0);
    }
}

}  // namespace
