// quorbe-tree end to end: what it takes and skips, --check, conversions, failures and usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "support.h"

namespace {

#ifdef _WIN32
const std::string SEPARATOR = "\\";
#else
const std::string SEPARATOR = "/";
#endif

// What ends a line of quorbe-tree's report: the host's own line end.
#ifdef _WIN32
const std::string EOL = "\r\n";
#else
const std::string EOL = "\n";
#endif

// Gives a path of the tree as quorbe-tree prints it: its parts joined by the host's separator.
std::string shown(const std::string& first, const std::string& second) {
    return first + SEPARATOR + second;
}

// A raw text and what quorbe makes of it, and what --check says would change in it.
const std::string RAW = "int\tx;  \n\tcall();\n";
const std::string RAW_CHANGES = " (tabs from line 1, trailing blanks from line 1, line ends from line 1)";
const std::string CONVERTED = "int     x;\r\n        call();\r\n";

// The summary lines of a run that converts and of one that checks.
std::string converted_summary(int converted, int skipped, int failed, int clean = 0) {
    std::ostringstream line;
    line << "quorbe-tree: " << converted << " converted, " << clean << " clean, " << skipped << " skipped, " << failed
         << " not converted" << EOL;
    return line.str();
}

std::string checked_summary(int changed, int clean, int skipped, int failed) {
    std::ostringstream line;
    line << "quorbe-tree: " << changed << " would change, " << clean << " clean, " << skipped << " skipped, " << failed
         << " not checked" << EOL;
    return line.str();
}

// Runs quorbe-tree with arguments in directory, confined to it.
run_result run_tree(const std::string& directory, const std::vector<std::string>& arguments) {
    return run_tree_in(directory, arguments);
}

// A file that the walk passes over, and the reason it gives.
struct skip_case {
    const char* name;
    const char* file;
    std::string bytes;
    const char* reason;
};

const skip_case SKIP_CASES[] = {
    {"unfamiliar_extension", "notes.md", RAW, "an unfamiliar extension, .MD"},
    {"no_extension", "Makefile", RAW, "no extension"},
    {"executable", "tool.exe", RAW, "an executable"},
    {"object", "part.obj", RAW, "an executable"},
    {"binary", "b2.h",
     std::string("\x7f"
                 "ELF\t\0\0\0\x1a"
                 "more",
                 12),
     "binary: a NUL byte in its first 8 KiB"},
    {"nul_late_in_the_first_8_kib", "late.c", std::string(8191, 'x') + '\0', "binary: a NUL byte in its first 8 KiB"},
    {"utf16_little_endian", "wide.txt",
     std::string("\xff\xfe"
                 "a\0\t\0",
                 6),
     "UTF-16"},
    {"utf16_big_endian", "wide.txt", std::string("\xfe\xff\0a\0\t", 6), "UTF-16"},
};

void PrintTo(const skip_case& row, std::ostream* out) {
    *out << row.name;
}

class tree_skip_test : public scratch_test<skip_case> {};

TEST_P(tree_skip_test, names_the_file_and_leaves_it) {
    const skip_case& row = GetParam();
    write_file(dir / ("src/" + std::string(row.file)), row.bytes);
    run_result result = run_tree(dir.path(), {"src"});
    EXPECT_EQ(result.output,
              "skipped: " + shown("src", row.file) + " (" + row.reason + ")" + EOL + converted_summary(0, 1, 0));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / ("src/" + std::string(row.file))), row.bytes);
    EXPECT_EQ(dir.entries("src"), std::vector<std::string>{row.file});
}

INSTANTIATE_TEST_SUITE_P(kinds, tree_skip_test, testing::ValuesIn(SKIP_CASES), row_name());

// A NUL past the first 8 KiB does not make a file binary, and the file is converted.
TEST(tree_test, nul_past_the_first_8_kib_is_text) {
    scratch_dir dir;
    write_file(dir / "src/late.c", std::string(8192, 'x') + '\0' + "\n");
    run_result result = run_tree(dir.path(), {"src"});
    EXPECT_EQ(result.output, "converted: " + shown("src", "late.c") + EOL + converted_summary(1, 0, 0));
    EXPECT_EQ(read_file(dir / "src/late.c"), std::string(8192, 'x') + '\0' + "\r\n");
}

// The directories of version control are not entered, and nothing is said of them (a .git that
// holds no repository is one git cannot read, so git is not asked).
TEST(tree_test, version_control_directories_are_not_entered) {
    scratch_dir dir;
    for (const char* name : {".git", ".hg", ".svn"})
        write_file(dir / ("src/" + std::string(name) + "/config.c"), RAW);
    write_file(dir / "src/a.c", RAW);
    run_result result = run_tree(dir.path(), {"--no-git", "src"});
    EXPECT_EQ(result.output, "converted: " + shown("src", "a.c") + EOL + converted_summary(1, 0, 0));
    EXPECT_EQ(read_file(dir / "src/.git/config.c"), RAW);
}

// What --check finds in a tree, with what would change in each file, and that it writes nothing.
struct check_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> would_change;  // each file and its kinds of change
};

const check_case CHECK_CASES[] = {
    {"clean", {{"a.c", CONVERTED}, {"sub/b.h", "x\r\n"}, {"empty.txt", ""}}, {}},
    {"a_tab", {{"a.c", CONVERTED}, {"sub/b.h", "x\r\n\tx\r\n"}}, {{"sub/b.h", "tabs from line 2"}}},
    {"trailing_blank", {{"a.c", "x\r\ny \r\n"}}, {{"a.c", "trailing blanks from line 2"}}},
    {"trailing_tab", {{"a.c", "x\t\r\n"}}, {{"a.c", "tabs from line 1, trailing blanks from line 1"}}},
    {"blank_at_the_end_of_the_text", {{"a.c", "x\r\ny "}}, {{"a.c", "trailing blanks from line 2"}}},
    {"lf_line_ends", {{"a.c", "x\r\ny\n"}}, {{"a.c", "line ends from line 2"}}},
    {"lone_cr", {{"a.c", "x\ry\r\n"}}, {{"a.c", "line ends from line 1"}}},
    {"cr_cr_lf", {{"a.c", "a\r\nb\r\nx\r\r\n"}}, {{"a.c", "line ends from line 3"}}},
    {"text_after_ctrl_z",
     {{"a.c", "x\r\n\x1a"
              "after"}},
     {{"a.c", "text after Ctrl-Z at line 2"}}},
    {"every_kind",
     {{"a.c", "\tx \n\x1a"
              "after"}},
     {{"a.c", "tabs from line 1, trailing blanks from line 1, line ends from line 1, text after Ctrl-Z at line 2"}}},
    {"each_kind_on_a_line_of_its_own",
     {{"a.c", "a\r\n\tb\r\nc \r\nd\ne\r\n\x1a"}},
     {{"a.c", "tabs from line 2, trailing blanks from line 3, line ends from line 4, text after Ctrl-Z at line 6"}}},
    {"last_line_unended", {{"a.c", "x\r\ny"}}, {}},
    // The tab is the last byte of the first bufferful that the comparison reads.
    {"tab_at_the_end_of_a_bufferful", {{"a.c", std::string(20479, 'a') + "\tb\r\n"}}, {{"a.c", "tabs from line 1"}}},
    {"several", {{"a.c", RAW}, {"b.c", CONVERTED}, {"c.c", RAW}}, {{"a.c", RAW_CHANGES}, {"c.c", RAW_CHANGES}}},
};

void PrintTo(const check_case& row, std::ostream* out) {
    *out << row.name;
}

class tree_check_test : public scratch_test<check_case> {};

// Checks a --check run's report and status against what the row says would change.
void expect_check_report(const check_case& row, const run_result& result) {
    std::string expected;
    for (const auto& [name, kinds] : row.would_change) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '/', SEPARATOR[0]);
        std::string said = kinds[0] == ' ' ? kinds : " (" + kinds + ")";
        expected += "would change: " + shown("src", path) + said + EOL;
    }
    int changed = static_cast<int>(row.would_change.size());
    expected += checked_summary(changed, static_cast<int>(row.files.size()) - changed, 0, 0);
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, changed > 0 ? 1 : 0);
}

TEST_P(tree_check_test, names_what_would_change_and_writes_nothing) {
    const check_case& row = GetParam();
    for (const auto& [name, bytes] : row.files)
        write_file(dir / ("src/" + name), bytes);
    // With many jobs the files go to checkers where the host has them; with one, each is compared
    // with its conversion in the program's own process.
    for (const char* jobs : {"--jobs=4", "--jobs=1"}) {
        SCOPED_TRACE(jobs);
        expect_check_report(row, run_tree(dir.path(), {"--check", jobs, "src"}));
    }
    for (const auto& [name, bytes] : row.files)
        EXPECT_EQ(read_file(dir / ("src/" + name)), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(trees, tree_check_test, testing::ValuesIn(CHECK_CASES), row_name());

// A converted tree holds what quorbe makes of each file, and --check then finds it clean.
TEST(tree_test, converts_every_file_as_quorbe_does) {
    scratch_dir dir;
    write_file(dir / "src/a.c", RAW);
    write_file(dir / "src/sub/deeper/b.h", "a\r\n\tb  \r\r\nc\rd\x1a"
                                           "after\r\n");
    write_file(dir / "src/notes.md", RAW);
    run_result result = run_tree(dir.path(), {"--jobs", "1", "--also", ".md,.py", "src"});
    EXPECT_EQ(result.output, "converted: " + shown("src", "a.c") + EOL + "converted: " + shown("src", "notes.md") +
                                 EOL + "converted: " + shown("src", shown("sub", shown("deeper", "b.h"))) + EOL +
                                 converted_summary(3, 0, 0));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "src/a.c"), CONVERTED);
    EXPECT_EQ(read_file(dir / "src/notes.md"), CONVERTED);
    EXPECT_EQ(read_file(dir / "src/sub/deeper/b.h"), "a\r\n        b\r\ncd");
    EXPECT_EQ(dir.entries("src"), (std::vector<std::string>{"a.c", "notes.md", "sub"}));
    run_result check = run_tree(dir.path(), {"--check", "--also=.md", "src"});
    EXPECT_EQ(check.output, checked_summary(0, 3, 0, 0));
    EXPECT_EQ(check.status, 0);
}

// Files named on the command line are taken as they are; a name given twice is one file.
TEST(tree_test, named_files_are_taken_once) {
    scratch_dir dir;
    write_file(dir / "a.c", RAW);
    write_file(dir / "b.txt", RAW);
    run_result result = run_tree(dir.path(), {"--jobs=1", "a.c", "b.txt", "a.c"});
    EXPECT_EQ(result.output, "converted: a.c" + EOL + "converted: b.txt" + EOL + converted_summary(2, 0, 0));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "a.c"), CONVERTED);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.c", "b.txt"}));
}

// A read-only file is not handed to quorbe, which would leave its converted text beside it.
TEST(tree_test, read_only_file_is_a_failure_that_leaves_nothing) {
    scratch_dir dir;
    write_file(dir / "src/a.c", RAW);
    write_file(dir / "src/locked.c", RAW);
    std::filesystem::permissions(dir / "src/locked.c",
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    run_result result = run_tree(dir.path(), {"--jobs", "1", "src"});
    std::string locked = shown("src", "locked.c");
    // The read-only file is reported as the walk meets it, before the conversion ends.
    EXPECT_EQ(result.output, "not converted: " + locked + ": Oops!  Cannot replace read-only file " + locked +
                                 "; nothing was written" + EOL + "converted: " + shown("src", "a.c") + EOL +
                                 converted_summary(1, 0, 1));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "src/locked.c"), RAW);
    EXPECT_EQ(dir.entries("src"), (std::vector<std::string>{"a.c", "locked.c"}));
    run_result check = run_tree(dir.path(), {"--check", "src"});
    EXPECT_EQ(check.output, "would change: " + locked + RAW_CHANGES + EOL + checked_summary(1, 1, 0, 0));
}

// A path that does not exist is a failure too.
// --exclude compares names as the host does: on Windows each UTF-16 unit in any case and a
// backslash a separator too; elsewhere byte for byte.
TEST(tree_test, exclude_compares_names_as_the_host_does) {
    scratch_dir dir;
    for (const char* name : {"t/keep.c",
                             "t/\xC3\x9C"
                             "BER.C",
                             "t/\xD0\xBA\xD0\xB8\xD1\x80.c", "t/src/gen/x.c"})
        write_file(dir / name, RAW);
    // über.c, КИР.C, and the folder by its path.
    run_result result =
        run_tree(dir.path(), {"--check", "--quiet", "--exclude",
                              "\xC3\xBC"
                              "ber.c",
                              "--exclude", "\xD0\x9A\xD0\x98\xD0\xA0.C", "--exclude", "src" + SEPARATOR + "gen", "t"});
#ifdef _WIN32
    EXPECT_EQ(result.output, "would change: " + shown("t", "keep.c") + RAW_CHANGES + EOL + checked_summary(1, 0, 0, 0));
#else
    EXPECT_EQ(result.output, "would change: t/keep.c" + RAW_CHANGES +
                                 "\nwould change: t/\xC3\x9C"
                                 "BER.C" +
                                 RAW_CHANGES + "\nwould change: t/\xD0\xBA\xD0\xB8\xD1\x80.c" + RAW_CHANGES + "\n" +
                                 checked_summary(3, 0, 0, 0));
#endif
}

// A path named that names nothing is a mistake of usage, told apart from a file that would change:
// status 2 and its name on standard error, before anything is converted.
TEST(tree_test, missing_path_is_a_failure) {
    scratch_dir dir;
    write_file(dir / "a.c", RAW);
    for (const char* check : {"--check", "--quiet"}) {
        run_result result = run_tree(dir.path(), {check, "a.c", "gone.c"});
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "quorbe-tree: cannot find gone.c" + EOL);
        EXPECT_EQ(result.status, 2);
    }
    EXPECT_EQ(read_file(dir / "a.c"), RAW);
}

// With many jobs, every file's line comes whole, once, and no work file is left.
TEST(tree_test, lines_of_many_jobs_are_never_interleaved) {
    scratch_dir dir;
    std::set<std::string> expected;
    const std::string long_name(120, 'n');
    for (int i = 0; i < 200; ++i) {
        std::string name = long_name + std::to_string(i) + ".c";
        write_file(dir / ("src/" + name), RAW);
        expected.insert("converted: " + shown("src", name));
    }
    run_result result = run_tree(dir.path(), {"--jobs", "8", "src"});
    EXPECT_EQ(result.status, 0);
    std::set<std::string> lines;
    std::istringstream output(result.output);
    for (std::string line; std::getline(output, line);) {
        ASSERT_FALSE(line.empty());
        if (EOL.size() > 1) {
            ASSERT_EQ(line.back(), '\r') << line;
            line.pop_back();
        }
        if (line.rfind("quorbe-tree: ", 0) != 0) {
            EXPECT_TRUE(lines.insert(line).second) << line;
        }
    }
    EXPECT_EQ(lines, expected);
    EXPECT_NE(result.output.find(converted_summary(200, 0, 0)), std::string::npos);
    EXPECT_EQ(dir.entries("src").size(), 200u);
    // Nothing at a terminal: no progress line in a pipe.
    EXPECT_EQ(result.output.find("files/s"), std::string::npos);
}

// Usage that cannot be followed: status 2, why and the usage line on standard error, nothing on
// standard output (where a reader of -z records would take them for a record), nothing touched.
struct usage_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string first_line;
};

const std::string USAGE_LINE = "usage:  quorbe-tree [--check] [-l] [-z] [--quiet] [-j N] [--also .EXT[,.EXT...]] "
                               "[--exclude PATTERN] [--no-git] PATH... | --stdin NAME" +
                               EOL;

const usage_case USAGE_CASES[] = {
    {"no_path", {}, ""},
    {"only_options", {"--check"}, ""},
    {"unknown_option", {"--fix", "src"}, "quorbe-tree: no option --fix" + EOL},
    {"jobs_zero", {"--jobs", "0", "src"}, "quorbe-tree: --jobs takes a number from 1 to 64, not 0" + EOL},
    {"jobs_too_many", {"--jobs=65", "src"}, "quorbe-tree: --jobs takes a number from 1 to 64, not 65" + EOL},
    {"jobs_not_a_number", {"--jobs", "4x", "src"}, "quorbe-tree: --jobs takes a number from 1 to 64, not 4x" + EOL},
    {"jobs_without_number", {"--jobs"}, "quorbe-tree: --jobs takes a number from 1 to 64, not " + EOL},
    {"also_without_dot", {"--also", "md", "src"}, "quorbe-tree: --also takes extensions such as .md,.py, not md" + EOL},
    {"also_empty_item", {"--also", ".md,", "src"}, "quorbe-tree: --also takes extensions such as .md,.py, not " + EOL},
    {"short_jobs_zero", {"-j", "0", "src"}, "quorbe-tree: --jobs takes a number from 1 to 64, not 0" + EOL},
    {"exclude_without_pattern", {"--exclude=", "src"}, "quorbe-tree: --exclude takes a pattern" + EOL},
    {"jobs_past_64_bits",
     {"--jobs", "18446744073709551617", "src"},
     "quorbe-tree: --jobs takes a number from 1 to 64, not 18446744073709551617" + EOL},
    {"also_two_dots",
     {"--also", ".tar.gz", "src"},
     "quorbe-tree: --also takes extensions such as .md,.py, not .tar.gz" + EOL},
    {"also_with_a_slash",
     {"--also", ".a/b", "src"},
     "quorbe-tree: --also takes extensions such as .md,.py, not .a/b" + EOL},
    {"also_with_a_backslash",
     {"--also", ".a\\b", "src"},
     "quorbe-tree: --also takes extensions such as .md,.py, not .a\\b" + EOL},
    {"option_with_more_after_its_name", {"--jobsfoo", "2", "src"}, "quorbe-tree: no option --jobsfoo" + EOL},
    {"stdin_without_name", {"--stdin"}, "quorbe-tree: --stdin takes the name of the text on standard input" + EOL},
    {"stdin_and_a_path",
     {"--stdin", "a.c", "src"},
     "quorbe-tree: --stdin takes the text on standard input, and no path" + EOL},
};

void PrintTo(const usage_case& row, std::ostream* out) {
    *out << row.name;
}

class tree_usage_test : public scratch_test<usage_case> {};

TEST_P(tree_usage_test, ends_with_status_2) {
    const usage_case& row = GetParam();
    write_file(dir / "src/a.c", RAW);
    run_result result = run_tree(dir.path(), row.arguments);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, row.first_line + USAGE_LINE);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read_file(dir / "src/a.c"), RAW);
}

INSTANTIATE_TEST_SUITE_P(arguments, tree_usage_test, testing::ValuesIn(USAGE_CASES), row_name());

// Options at the edges of what they take: each run checks src as it would without them.
struct accepted_case {
    const char* name;
    std::vector<std::string> arguments;
};

const accepted_case ACCEPTED_CASES[] = {
    {"jobs_at_the_limit", {"--jobs", "64"}}, {"jobs_at_the_limit_joined", {"--jobs=64"}},
    {"short_jobs_one", {"-j", "1"}},         {"also_one_extension", {"--also", ".md"}},
    {"also_joined", {"--also=.md,.py"}},
};

void PrintTo(const accepted_case& row, std::ostream* out) {
    *out << row.name;
}

class tree_accepted_test : public scratch_test<accepted_case> {};

TEST_P(tree_accepted_test, checks_as_asked) {
    const accepted_case& row = GetParam();
    write_file(dir / "src/a.c", RAW);
    std::vector<std::string> arguments = row.arguments;
    arguments.insert(arguments.begin(), "--check");
    arguments.push_back("src");
    run_result result = run_tree(dir.path(), arguments);
    EXPECT_EQ(result.output, "would change: " + shown("src", "a.c") + RAW_CHANGES + EOL + checked_summary(1, 0, 0, 0));
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(arguments, tree_accepted_test, testing::ValuesIn(ACCEPTED_CASES), row_name());

// A lone dash is a path, not an option; a path named with a final separator gets no second one.
TEST(tree_test, lone_dash_is_a_path_and_a_final_separator_is_kept_once) {
    scratch_dir dir;
    write_file(dir / "src/a.c", RAW);
    write_file(dir / "-", RAW);
    run_result result = run_tree(dir.path(), {"--check", "-", "src" + SEPARATOR});
    EXPECT_EQ(result.output, "skipped: - (no extension)" + EOL + "would change: " + shown("src", "a.c") + RAW_CHANGES +
                                 EOL + checked_summary(1, 0, 1, 0));
    EXPECT_EQ(result.status, 1);
}

// A path that begins with a dash can be named after --.
TEST(tree_test, paths_after_double_dash) {
    scratch_dir dir;
    write_file(dir / "-a.c", RAW);
    run_result result = run_tree(dir.path(), {"--check", "--", "-a.c"});
    EXPECT_EQ(result.output, "would change: -a.c" + RAW_CHANGES + EOL + checked_summary(1, 0, 0, 0));
    EXPECT_EQ(result.status, 1);
}

}  // namespace
