// The built program end to end: messages, exit status and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST_F(program_test, utf8_byte_order_mark_is_ordinary_text) {
    write_file(dir / "NOTES.TXT", "\xEF\xBB\xBF" + SOURCE);
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), "\xEF\xBB\xBF" + CONVERTED);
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

// The converted file has exactly the input's permission bits, whatever the umask, but no set-ID
// or sticky bit.
struct mode_case {
    const char* name;
    mode_t umask;
    mode_t input_mode;
    mode_t result_mode;
};

void PrintTo(const mode_case& row, std::ostream* out) {
    *out << row.name;
}

using mode_test = scratch_test<mode_case>;

TEST_P(mode_test, carries_the_permissions) {
    const mode_case& row = GetParam();
    write_file(dir / "TOOL.BAT", SOURCE);
    ASSERT_EQ(chmod((dir / "TOOL.BAT").c_str(), row.input_mode), 0);
    mode_t before = umask(row.umask);
    run_result result = run_program(quorbe_binary(), {"TOOL.BAT"}, in_dir(dir.path()));
    umask(before);
    EXPECT_EQ(result.status, 0);
    struct stat status;
    ASSERT_EQ(stat((dir / "TOOL.BAT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, row.result_mode);
    EXPECT_EQ(read_file(dir / "TOOL.BAT"), CONVERTED);
}

INSTANTIATE_TEST_SUITE_P(modes, mode_test, testing::Values(
    mode_case{"private_under_022", 022, 0600, 0600},
    mode_case{"executable_under_022", 022, 0775, 0775},
    mode_case{"group_write_under_0", 0, 0664, 0664},
    mode_case{"group_write_under_077", 077, 0664, 0664},
    mode_case{"executable_under_077", 077, 0755, 0755},
    mode_case{"read_only", 022, 0444, 0444},
    mode_case{"set_id_and_sticky_bits_dropped", 022, 07755, 0755}),
    row_name());

// Owner and group go over to the converted file; only root can give a file to another user.
TEST_F(program_test, owner_and_group_are_carried) {
    constexpr uid_t OTHER_USER = 4321;
    constexpr gid_t OTHER_GROUP = 8765;
    write_file(dir / "NOTES.TXT", SOURCE);
    if (chown((dir / "NOTES.TXT").c_str(), OTHER_USER, OTHER_GROUP) != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    struct stat status;
    ASSERT_EQ(stat((dir / "NOTES.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, OTHER_USER);
    EXPECT_EQ(status.st_gid, OTHER_GROUP);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
}

// A symbolic link stays a link, and the file it leads to is converted where it lies.
TEST_F(program_test, symbolic_link_is_followed) {
    write_file(dir / "other/target.txt", SOURCE);
    ASSERT_EQ(symlink("other/target.txt", (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(symlink("../link.txt", (dir / "other/chain.txt").c_str()), 0);
    run_result result = run({"other/chain.txt"});
    EXPECT_EQ(result.output, converting("other/chain.txt"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "other/target.txt"), CONVERTED);
    char link[64] = {};
    ASSERT_GT(readlink((dir / "link.txt").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "other/target.txt");
    EXPECT_EQ(dir.entries(), (names{"link.txt", "other"}));
    EXPECT_EQ(dir.entries("other"), (names{"chain.txt", "target.txt"}));
    // The work file is made beside the file the links lead to.
    result = run_program(faulty_binary(), {"rename", "link.txt"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("link.txt") +
              dos_text("Oops!  Cannot replace link.txt; the converted text is in other/TMP0.$$$\n") + "\a");
}

TEST_F(program_test, dangling_link_is_not_found) {
    ASSERT_EQ(symlink("nowhere.txt", (dir / "link.txt").c_str()), 0);
    run_result result = run({"link.txt"});
    EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file link.txt\n") + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.entries(), names{"link.txt"});
}

// Backslashes, colons and leading blanks are ordinary characters in a POSIX name: the work file
// goes beside the input all the same.
struct odd_name_case {
    const char* name;
    std::string input_path;
};

void PrintTo(const odd_name_case& row, std::ostream* out) {
    *out << row.name;
}

using odd_name_test = scratch_test<odd_name_case>;

TEST_P(odd_name_test, converts_in_place) {
    const std::string& path = GetParam().input_path;
    write_file(dir / path, SOURCE);
    names before = dir.entries();
    run_result result = run_program(quorbe_binary(), {path}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting(path));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / path), CONVERTED);
    EXPECT_EQ(dir.entries(), before);
    std::string sub = path.substr(0, path.rfind('/') + 1);
    if (!sub.empty()) {
        EXPECT_EQ(dir.entries(sub).size(), 1u) << "no work file is left in " << sub;
    }
}

INSTANTIATE_TEST_SUITE_P(names, odd_name_test, testing::Values(
    odd_name_case{"backslash", "a\\b.txt"},
    odd_name_case{"leading_blank", " sub/x.txt"},
    odd_name_case{"drive_like_colon", "C:NOTES.TXT"},
    odd_name_case{"directory_ending_in_backslash", "dir\\/x.txt"}),
    row_name());

// Descriptors 0, 1 and 2 closed at the start: no file the program opens takes their place.
struct closed_case {
    const char* name;
    const char* file_name;
    bool close_input;
    bool close_output;
    int status;
    std::string output;
};

void PrintTo(const closed_case& row, std::ostream* out) {
    *out << row.name;
}

using closed_descriptor_test = scratch_test<closed_case>;

TEST_P(closed_descriptor_test, reads_nothing_and_writes_nothing_through_them) {
    const closed_case& row = GetParam();
    const std::string text = "Hello, my friend\n\tand the rest\n";
    const std::string converted = dos_text("Hello, my friend\n        and the rest\n");
    write_file(dir / row.file_name, text);
    run_options options = in_dir(dir.path());
    options.close_input = row.close_input;
    options.close_output = row.close_output;
    run_result result = run_program(quorbe_binary(), {row.file_name}, options);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, row.output);
    EXPECT_EQ(read_file(dir / row.file_name), row.status == 0 ? converted : text);
    EXPECT_EQ(dir.entries(), names{row.file_name});
}

const std::string GREETING_REFUSED =
    dos_text("Warning!\nQuorbe is not usually used on  files such as GREETING\n") +
    "Do you want to continue and expand the tabs anyway?  (Y)es (N)o  \a" + dos_text("\nQuorbe aborted\n") + "\a";

INSTANTIATE_TEST_SUITE_P(descriptors, closed_descriptor_test, testing::Values(
    closed_case{"input_closed_at_the_prompt", "GREETING", true, false, 1, GREETING_REFUSED},
    closed_case{"output_closed", "NOTES.TXT", false, true, 0, ""},
    closed_case{"both_closed_at_the_prompt", "GREETING", true, true, 1, ""},
    closed_case{"both_closed", "NOTES.TXT", true, true, 0, ""}),
    row_name());

// The prompt reaches a pipe before the program waits for the answer.
TEST_F(program_test, prompt_through_a_pipe_comes_before_any_key) {
    write_file(dir / "READ.ME", SOURCE);
    live_program program = start_program(quorbe_binary(), {"READ.ME"}, dir.path());
    const std::string prompt = "(Y)es (N)o  \a";
    std::string output = read_until(program, prompt);
    EXPECT_NE(output.find(prompt), std::string::npos) << "seen before any key: " << output;
    ASSERT_EQ(write(program.input, "y", 1), 1);
    EXPECT_EQ(finish_program(program, output), 0);
    EXPECT_EQ(output.substr(output.find(prompt) + prompt.size()), dos_text("Yes\n") + converting("READ.ME"));
    EXPECT_EQ(read_file(dir / "READ.ME"), CONVERTED);
}

// UTF-16 text, with code units that hold a Ctrl-Z and a tab.
const std::string UTF16_LITTLE("\xFF\xFE" "a\0\x1A\x01\t\0\r\0\n\0", 12);
const std::string UTF16_BIG("\xFE\xFF" "\0a\x01\x1A\0\t\0\r\0\n", 12);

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
    write_file(dir / "LITTLE.TXT", UTF16_LITTLE);
    write_file(dir / "BIG.TXT", UTF16_BIG);
    run_result result = run_program(quorbe_binary(), GetParam().arguments, in_dir(dir.path()));
    EXPECT_EQ(result.output, BANNER + dos_text(GetParam().message) + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.entries(), (names{"BIG.TXT", "FOLDER.TXT", "LITTLE.TXT", "NOTES.TXT", "PIPE.TXT"}));
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
    EXPECT_EQ(read_file(dir / "LITTLE.TXT"), UTF16_LITTLE);
    EXPECT_EQ(read_file(dir / "BIG.TXT"), UTF16_BIG);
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
    early_case{"device", {"/dev/null"}, "Oops!  Cannot find file /dev/null\n"},
    early_case{"utf16_little_endian", {"LITTLE.TXT"}, "Oops!  Quorbe cannot be used on UTF-16 files such as LITTLE.TXT\n"},
    early_case{"utf16_big_endian", {"BIG.TXT"}, "Oops!  Quorbe cannot be used on UTF-16 files such as BIG.TXT\n"}),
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
const std::string UNSYNCED = "Oops!  NOTES.TXT is converted, but its directory cannot be synced\n\a";

INSTANTIATE_TEST_SUITE_P(faults, fault_test, testing::Values(
    fault_case{"none", "none", "", 0, {{"NOTES.TXT", holds::converted}}},
    fault_case{"refused_replace", "rename", REPLACE, 1, {{"NOTES.TXT", holds::source}, {"TMP0.$$$", holds::converted}}},
    fault_case{"failed_sync", "sync", WRITE, 1, {{"NOTES.TXT", holds::source}}},
    fault_case{"failed_read", "read", "Oops!  Cannot read file NOTES.TXT\n\a", 1, {{"NOTES.TXT", holds::source}}},
    fault_case{"system_write_fails", "os-write", WRITE, 1, {{"NOTES.TXT", holds::source}}},
    fault_case{"system_fsync_fails", "os-fsync", WRITE, 1, {{"NOTES.TXT", holds::source}}},
    fault_case{"system_close_fails", "os-close", WRITE, 1, {{"NOTES.TXT", holds::source}}},
    fault_case{"system_rename_fails", "os-rename", REPLACE, 1, {{"NOTES.TXT", holds::source}, {"TMP0.$$$", holds::converted}}},
    fault_case{"directory_sync_fails", "fsync-dir", UNSYNCED, 1, {{"NOTES.TXT", holds::converted}}}),
    row_name());

// The calls that put the converted text in place, in the order they reach the system.
TEST_F(program_test, text_is_written_synced_and_closed_before_the_replace) {
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    run_result result = run_program(faulty_binary(), {"trace", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(CONVERTED));
    std::vector<std::string> calls;
    std::istringstream lines(result.errors);
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    auto first = [&calls](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    auto count = [&calls](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
    ptrdiff_t last_write = std::find(calls.rbegin(), calls.rend(), "write").base() - calls.begin() - 1;
    EXPECT_GE(count("write"), 3) << "three bufferfuls";
    EXPECT_EQ(count("fsync"), 1);
    EXPECT_EQ(count("close-written"), 1);
    EXPECT_EQ(count("rename"), 1);
    EXPECT_EQ(count("fsync-dir"), 1);
    EXPECT_EQ(count("unlink"), 0) << "the input's name is never deleted";
    EXPECT_LT(last_write, first("fsync"));
    EXPECT_LT(first("fsync"), first("close-written"));
    EXPECT_LT(first("close-written"), first("rename"));
    EXPECT_LT(first("rename"), first("fsync-dir"));
}

// A kill at the last moment leaves the input's name holding the input, and the text in the work file.
TEST_F(program_test, kill_before_the_replace_leaves_the_name_in_place) {
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    run_result result = run_program(faulty_binary(), {"kill", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, -1) << "ended by the signal";
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(SOURCE));
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), repeated(CONVERTED));
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$"}));
}

// A version saved under the input's name while the conversion ran is never overwritten.
TEST_F(program_test, newer_version_is_kept) {
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"newer", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(REPLACE));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), "newer\n");
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), CONVERTED);
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$"}));
}

// A name that appears between the probe and the creation is passed over like any other.
TEST_F(program_test, name_taken_after_its_probe_is_passed_over) {
    write_file(dir / "NOTES.TXT", SOURCE);
    write_file(dir / "TMP0.$$$", "zero");
    run_result result = run_program(faulty_binary(), {"probe-absent", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), "zero");
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$"}));
}

// A FIFO is refused without being opened, so a writer waiting on it stays blocked.
TEST_F(program_test, fifo_with_a_waiting_writer_is_never_opened) {
    ASSERT_EQ(mkfifo((dir / "PIPE.TXT").c_str(), 0644), 0);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open((dir / "PIPE.TXT").c_str(), O_WRONLY);
        _exit(fd < 0 ? 2 : 0);
    }
    run_result result = run({"PIPE.TXT"});
    EXPECT_EQ(result.status, 1);
    usleep(50000);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer's open went through";
    // Let the writer go.
    int reader = open((dir / "PIPE.TXT").c_str(), O_RDONLY | O_NONBLOCK);
    waitpid(writer, &status, 0);
    close(reader);
}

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
    work_case{"backslash_is_part_of_a_name_here", "C:\\X.TXT", {}, "./TMP0.$$$"},
    work_case{"drive_prefix_is_part_of_a_name_here", "A:README.TXT", {}, "./TMP0.$$$"},
    work_case{"leading_blank_is_part_of_a_name_here", " sub/x.txt", {}, " sub/TMP0.$$$"},
    work_case{"directory_longer_than_dos_allows", deep + "F.C", {}, deep + "TMP0.$$$"}),
    row_name());

}  // namespace
