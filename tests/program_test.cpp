// The built program end to end: messages, exit status and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

const std::string SOURCE = "int main()\n{\n\tint a;\t\t/* note */   \n\treturn 0;\n}\n";
const std::string CONVERTED = dos_text("int main()\n{\n        int a;          /* note */\n        return 0;\n}\n");

using names = std::vector<std::string>;

// Each test runs in a scratch directory of its own.
class program_test : public testing::Test {
protected:
    run_result run(const std::vector<std::string>& arguments, const std::string& input = "") {
        return run_program(quorbe_binary(), arguments, in_dir(dir.path(), input));
    }
    scratch_dir dir;
};

TEST_F(program_test, converts_in_place) {
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run({"NOTES.TXT"});
    EXPECT_EQ(result.output, converting("NOTES.TXT"));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

TEST_F(program_test, converted_file_converts_to_itself) {
    write_file(dir / "NOTES.TXT", CONVERTED);
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
}

TEST_F(program_test, dos_text_rules_apply) {
    write_file(dir / "DOS.TXT", "a\r\n\tb  \r\r\nc\rd\x1a" "after\r\n");
    EXPECT_EQ(run({"DOS.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "DOS.TXT"), "a\r\n        b\r\ncd");
}

TEST_F(program_test, existing_work_names_are_passed_over) {
    write_file(dir / "NOTES.TXT", SOURCE);
    write_file(dir / "TMP0.$$$", "zero");
    write_file(dir / "TMP1.$$$", "one");
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), "zero");
    EXPECT_EQ(read_file(dir / "TMP1.$$$"), "one");
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$", "TMP1.$$$"}));
}

TEST_F(program_test, planted_symlink_is_never_followed) {
    write_file(dir / "NOTES.TXT", SOURCE);
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "TMP0.$$$").c_str()), 0);
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$"}));
}

TEST_F(program_test, input_in_another_directory) {
    write_file(dir / "src/main.c", SOURCE);
    run_result result = run({"src/main.c"});
    EXPECT_EQ(result.output, converting("src/main.c"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "src/main.c"), CONVERTED);
    EXPECT_EQ(dir.entries(), names{"src"});
    EXPECT_EQ(dir.entries("src"), names{"main.c"});
}

TEST_F(program_test, input_by_absolute_path) {
    scratch_dir elsewhere;
    write_file(elsewhere / "MAIN.C", SOURCE);
    run_result result = run({elsewhere / "MAIN.C"});
    EXPECT_EQ(result.output, converting(elsewhere / "MAIN.C"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(elsewhere / "MAIN.C"), CONVERTED);
    EXPECT_EQ(elsewhere.entries(), names{"MAIN.C"});
    EXPECT_EQ(dir.entries(), names{});
}

TEST_F(program_test, empty_file_stays_empty) {
    write_file(dir / "EMPTY.TXT", "");
    EXPECT_EQ(run({"EMPTY.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "EMPTY.TXT"), "");
}

TEST_F(program_test, result_is_no_more_accessible_than_the_input) {
    umask(022);
    write_file(dir / "SECRET.TXT", SOURCE);
    chmod((dir / "SECRET.TXT").c_str(), 0600);
    write_file(dir / "TOOL.BAT", SOURCE);
    chmod((dir / "TOOL.BAT").c_str(), 0775);
    EXPECT_EQ(run({"SECRET.TXT"}).status, 0);
    EXPECT_EQ(run({"TOOL.BAT"}).status, 0);
    struct stat status;
    ASSERT_EQ(stat((dir / "SECRET.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((dir / "TOOL.BAT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u) << "execute bits and group write are not carried over";
}

// Failures before anything is written: the banner, a message, a BEL and status 1.
struct early_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const early_case& row, std::ostream* out) {
    *out << row.name;
}

using early_failure_test = scratch_test<early_case>;

TEST_P(early_failure_test, reports_and_leaves_the_disk_alone) {
    mkdir((dir / "FOLDER.TXT").c_str(), 0755);
    mkfifo((dir / "PIPE.TXT").c_str(), 0644);
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(quorbe_binary(), GetParam().arguments, in_dir(dir.path()));
    EXPECT_EQ(result.output, BANNER + dos_text(GetParam().message) + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.entries(), (names{"FOLDER.TXT", "NOTES.TXT", "PIPE.TXT"}));
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
}

const std::string USAGE = "Oops!  usage:  QUORBE  Myfile.TXT\n";

INSTANTIATE_TEST_SUITE_P(runs, early_failure_test, testing::Values(
    early_case{"no_argument", {}, USAGE},
    early_case{"two_arguments", {"NOTES.TXT", "NOTES.TXT"}, USAGE},
    early_case{"empty_argument", {""}, "Oops!  Cannot find file \n"},
    early_case{"missing_file", {"nope.txt"}, "Oops!  Cannot find file nope.txt\n"},
    early_case{"missing_directory", {"none/NOTES.TXT"}, "Oops!  Cannot find file none/NOTES.TXT\n"},
    early_case{"directory", {"FOLDER.TXT"}, "Oops!  Cannot find file FOLDER.TXT\n"},
    early_case{"fifo_is_not_waited_on", {"PIPE.TXT"}, "Oops!  Cannot find file PIPE.TXT\n"},
    early_case{"device", {"/dev/null"}, "Oops!  Cannot find file /dev/null\n"}),
    row_name());

// Runs of the program with a host fault: what is printed and what each file then holds.
enum class holds { source, converted };

struct fault_case {
    const char* name;
    const char* fault;
    std::string output;                               // after the progress line
    int status;
    std::vector<std::pair<std::string, holds>> files;  // every file left, by name
};

void PrintTo(const fault_case& row, std::ostream* out) {
    *out << row.name;
}

using fault_test = scratch_test<fault_case>;

// Three buffers' worth, so that a failure can come in the middle of the text.
std::string repeated(const std::string& text) {
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += text;
    return many;
}

TEST_P(fault_test, leaves_the_text_in_one_piece) {
    const fault_case& row = GetParam();
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    run_result result = run_program(faulty_binary(), {row.fault, "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(row.output));
    EXPECT_EQ(result.status, row.status);
    names expected;
    for (const auto& [name, content] : row.files) {
        expected.push_back(name);
        EXPECT_EQ(read_file(dir / name), repeated(content == holds::source ? SOURCE : CONVERTED)) << name;
    }
    EXPECT_EQ(dir.entries(), expected);
}

const std::string REPLACE = "Oops!  Cannot replace NOTES.TXT; the converted text is in ./TMP0.$$$\n\a";
const std::string WRITE = "Oops!  Cannot write work file ./TMP0.$$$\n\a";

INSTANTIATE_TEST_SUITE_P(faults, fault_test, testing::Values(
    fault_case{"none", "none", "", 0, {{"NOTES.TXT", holds::converted}}},
    fault_case{"refused_delete", "remove", REPLACE, 1, {{"NOTES.TXT", holds::source}, {"TMP0.$$$", holds::converted}}},
    fault_case{"refused_rename", "rename", REPLACE, 1, {{"TMP0.$$$", holds::converted}}},
    fault_case{"failed_sync", "sync", WRITE, 1, {{"NOTES.TXT", holds::source}}},
    fault_case{"failed_read", "read", "Oops!  Cannot read file NOTES.TXT\n\a", 1, {{"NOTES.TXT", holds::source}}}),
    row_name());

TEST_F(program_test, full_disk_keeps_the_input) {
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    run_options options = in_dir(dir.path());
    options.file_size_limit = 4096;
    run_result result = run_program(quorbe_binary(), {"NOTES.TXT"}, options);
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(WRITE));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(SOURCE));
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

TEST(program, version_2_is_refused) {
    scratch_dir dir;
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"version2", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, BANNER + dos_text("Oops!  DOS 3.0 or later needed\n") + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
}

// No work file can be had: nothing is created and the input stays as it was.
struct no_work_case {
    const char* name;
    const char* fault;
    std::string output;  // after nothing else: these failures come before the progress line
};

void PrintTo(const no_work_case& row, std::ostream* out) {
    *out << row.name;
}

using no_work_file_test = scratch_test<no_work_case>;

TEST_P(no_work_file_test, ends_with_status_1) {
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {GetParam().fault, "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, dos_text(GetParam().output));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

INSTANTIATE_TEST_SUITE_P(faults, no_work_file_test, testing::Values(
    no_work_case{"no_directory_can_be_probed", "probe", "Oops!  Cannot create the temporary work file\n\a"},
    no_work_case{"work_file_cannot_be_created", "create", "Oops! Cannot open work file ./TMP0.$$$\n\a"}),
    row_name());

TEST_F(program_test, unusable_input_directory_falls_back_to_current) {
    write_file(dir / "src/main.c", SOURCE);
    run_result result = run_program(faulty_binary(), {"probe-dir", "src/main.c"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("src/main.c"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "src/main.c"), CONVERTED);
    EXPECT_EQ(dir.entries(), names{"src"});
    result = run_program(faulty_binary(), {"probe-dir,rename", "src/main.c"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("src/main.c") +
              dos_text("Oops!  Cannot replace src/main.c; the converted text is in TMP0.$$$\n") + "\a");
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), CONVERTED);
}

// Where the work file goes, seen through a rename that fails and names it.
struct work_case {
    const char* name;
    std::string input_path;          // relative to the scratch directory
    std::vector<std::string> taken;  // names that exist before the run
    std::string work_path;           // as the message shows it
};

void PrintTo(const work_case& row, std::ostream* out) {
    *out << row.name;
}

using work_name_test = scratch_test<work_case>;

TEST_P(work_name_test, is_the_first_free_name) {
    const work_case& row = GetParam();
    write_file(dir / row.input_path, SOURCE);
    for (const auto& name : row.taken)
        write_file(dir / name, name);
    run_result result = run_program(faulty_binary(), {"rename", row.input_path}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting(row.input_path) +
              dos_text("Oops!  Cannot replace " + row.input_path + "; the converted text is in " + row.work_path + "\n") + "\a");
    EXPECT_EQ(read_file(dir / row.work_path), CONVERTED);
    for (const auto& name : row.taken)
        EXPECT_EQ(read_file(dir / name), name);
}

const std::string deep = std::string(70, 'd') + "/";

INSTANTIATE_TEST_SUITE_P(inputs, work_name_test, testing::Values(
    work_case{"current_directory", "NOTES.TXT", {}, "./TMP0.$$$"},
    work_case{"after_taken_names", "NOTES.TXT", {"TMP0.$$$", "TMP1.$$$"}, "./TMP2.$$$"},
    work_case{"in_the_input_directory", "src/main.c", {"TMP0.$$$"}, "src/TMP0.$$$"},
    work_case{"nested_directory", "a/b/c.h", {"a/b/TMP0.$$$"}, "a/b/TMP1.$$$"},
    work_case{"backslash_is_part_of_a_name_here", "C:\\X.TXT", {}, "C:\\TMP0.$$$"},
    work_case{"drive_prefix_is_part_of_a_name_here", "A:README.TXT", {}, "A:TMP0.$$$"},
    work_case{"directory_longer_than_dos_allows", deep + "F.C", {}, deep + "TMP0.$$$"}),
    row_name());

}  // namespace
