// The built program end to end where only a POSIX host can show it: permissions, owners, links,
// descriptors, signals, FIFOs, resource limits and faults of the system calls themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_cases.h"

namespace {

using namespace program_cases;

TEST_F(program_test, planted_symlink_is_never_followed) {
    write_file(dir / "NOTES.TXT", SOURCE);
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "TMP0.$$$").c_str()), 0);
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$"}));
}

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

INSTANTIATE_TEST_SUITE_P(modes, mode_test,
                         testing::Values(mode_case{"private_under_022", 022, 0600, 0600},
                                         mode_case{"executable_under_022", 022, 0775, 0775},
                                         mode_case{"group_write_under_0", 0, 0664, 0664},
                                         mode_case{"group_write_under_077", 077, 0664, 0664},
                                         mode_case{"executable_under_077", 077, 0755, 0755},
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
                                 dos_text("Oops!  Cannot replace link.txt; the converted text is in other/TMP0.$$$\n") +
                                 "\a");
}

// A name that is a loop of links is taken, like any name that exists: the directory is kept.
TEST_F(program_test, work_name_that_is_a_link_loop_is_taken) {
    write_file(dir / "src/main.c", SOURCE);
    ASSERT_EQ(symlink("TMP0.$$$", (dir / "src/TMP0.$$$").c_str()), 0);
    run_result result = run_program(faulty_binary(), {"rename", "src/main.c"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("src/main.c") +
                                 dos_text("Oops!  Cannot replace src/main.c; the converted text is in src/TMP1.$$$\n") +
                                 "\a");
    EXPECT_EQ(read_file(dir / "src/TMP1.$$$"), CONVERTED);
}

// A chain of links as long as the system follows is followed to its end; one longer is not found.
struct chain_case {
    const char* name;
    int links;
    bool followed;
};

void PrintTo(const chain_case& row, std::ostream* out) {
    *out << row.name;
}

using link_chain_test = scratch_test<chain_case>;

TEST_P(link_chain_test, is_followed_as_far_as_the_system_follows) {
    const chain_case& row = GetParam();
    write_file(dir / "target.txt", SOURCE);
    for (int link = 1; link <= row.links; ++link) {
        std::string next = link == row.links ? "target.txt" : "link" + std::to_string(link + 1) + ".txt";
        ASSERT_EQ(symlink(next.c_str(), (dir / ("link" + std::to_string(link) + ".txt")).c_str()), 0);
    }
    run_result result = run_program(quorbe_binary(), {"link1.txt"}, in_dir(dir.path()));
    if (row.followed) {
        EXPECT_EQ(result.output, converting("link1.txt"));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir / "target.txt"), CONVERTED);
    } else {
        EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file link1.txt\n") + "\a");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir / "target.txt"), SOURCE);
    }
    struct stat status;
    for (int link = 1; link <= row.links; ++link)
        EXPECT_TRUE(lstat((dir / ("link" + std::to_string(link) + ".txt")).c_str(), &status) == 0 &&
                    S_ISLNK(status.st_mode))
            << "link " << link << " stays a link";
    EXPECT_EQ(dir.entries().size(), static_cast<size_t>(row.links + 1)) << "no work file is left";
}

INSTANTIATE_TEST_SUITE_P(chains, link_chain_test,
                         testing::Values(chain_case{"forty_links", 40, true}, chain_case{"forty_one_links", 41, false}),
                         row_name());

// An absolute link in a subdirectory leads to its target, not to a name under the subdirectory.
TEST_F(program_test, absolute_link_in_a_directory_is_followed) {
    scratch_dir elsewhere;
    write_file(elsewhere / "real.txt", SOURCE);
    std::filesystem::create_directory(dir / "sub");
    ASSERT_EQ(symlink((elsewhere / "real.txt").c_str(), (dir / "sub/link.txt").c_str()), 0);
    run_result result = run({"sub/link.txt"});
    EXPECT_EQ(result.output, converting("sub/link.txt"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(elsewhere / "real.txt"), CONVERTED);
    EXPECT_EQ(elsewhere.entries(), names{"real.txt"});
    EXPECT_EQ(dir.entries("sub"), names{"link.txt"});
}

// Makes the scratch directory the root of a mount namespace of the child's own, with /usr bound
// in and the top-level links of a merged /usr (lib, lib64, bin) copied, so that the program runs
// there; false when the host refuses (not root, no namespaces).
bool enter_own_root() {
    std::filesystem::path root = std::filesystem::current_path();
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::error_code error;
    std::filesystem::create_directory(root / "usr", error);
    if (mount("/usr", (root / "usr").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return false;
    for (const char* name : {"lib", "lib32", "lib64", "libx32", "bin", "sbin"}) {
        std::filesystem::path top = std::filesystem::path("/") / name;
        if (std::filesystem::is_symlink(top, error))
            std::filesystem::create_symlink(std::filesystem::read_symlink(top, error), root / name, error);
    }
    return chroot(root.c_str()) == 0 && chdir("/") == 0;
}

// A directory on the input's path replaced by a link after the open: the work file, the checks
// and the replace stay in the directory first opened, and the file under the link is not touched.
TEST_F(program_test, directory_replaced_by_a_link_steers_nothing) {
    for (const char* faults : {"directory-swap,no-exchange", "directory-swap"}) {
        scratch_dir scratch;
        write_file(scratch / "sub/NOTES.TXT", SOURCE);
        write_file(scratch / "other/NOTES.TXT", "other\n");
        run_result result = run_program(faulty_binary(), {faults, "sub/NOTES.TXT"}, in_dir(scratch.path()));
        EXPECT_EQ(result.output, converting("sub/NOTES.TXT")) << faults;
        EXPECT_EQ(result.status, 0) << faults;
        EXPECT_EQ(read_file(scratch / "sub.old/NOTES.TXT"), CONVERTED) << faults;
        EXPECT_EQ(read_file(scratch / "other/NOTES.TXT"), "other\n") << faults;
        EXPECT_EQ(scratch.entries("other"), names{"NOTES.TXT"}) << faults;
        EXPECT_EQ(scratch.entries("sub.old"), names{"NOTES.TXT"}) << faults;
    }
}

// A link of the kernel's in /proc, whose text is no path: its text names a file planted beside the
// deleted one it stands for, which is never converted.
TEST_F(program_test, link_whose_text_is_no_path_is_not_followed) {
    for (const char* name : {"/proc/self/fd/0", "/dev/stdin"}) {
        write_file(dir / "F.TXT", "y\tdeleted\n");
        write_file(dir / "F.TXT (deleted)", SOURCE);
        run_options options = in_dir(dir.path());
        // Standard input is the deleted file, whose first byte would answer the question.
        options.prepare_child = [] {
            int fd = open("F.TXT", O_RDONLY);
            return fd >= 0 && dup2(fd, STDIN_FILENO) == STDIN_FILENO && unlink("F.TXT") == 0;
        };
        run_result result = run_program(quorbe_binary(), {name}, options);
        EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file " + std::string(name) + "\n") + "\a");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir / "F.TXT (deleted)"), SOURCE);
        EXPECT_EQ(dir.entries(), names{"F.TXT (deleted)"});
    }
}

// A file in the root directory is converted there and the root directory is synced.
TEST_F(program_test, file_in_the_root_directory_syncs_the_root) {
    SKIP_WITHOUT_EXCHANGE();
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    std::filesystem::copy_file(faulty_binary(), dir / "quorbe_faulty");
    run_options options = in_dir(dir.path());
    options.prepare_child = enter_own_root;
    run_result result = run_program("/quorbe_faulty", {"trace", "/NOTES.TXT"}, options);
    if (result.status == CHILD_REFUSED)
        GTEST_SKIP() << "a root directory of the test's own needs root and mount namespaces";
    EXPECT_EQ(result.output, converting("/NOTES.TXT"));
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.errors.find("exchange\nunlink\nfsync-dir\n"), std::string::npos) << result.errors;
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(CONVERTED));
}

// A time past what a 64-bit count of nanoseconds holds (after 2262) is a time like any other.
TEST_F(program_test, file_changed_in_2300_is_converted) {
    write_file(dir / "NOTES.TXT", SOURCE);
    // 2300-01-01 00:00:00 UTC.
    const timespec times[2] = {{10413792000, 0}, {10413792000, 0}};
    if (utimensat(AT_FDCWD, (dir / "NOTES.TXT").c_str(), times, 0) != 0)
        GTEST_SKIP() << "this file system keeps no time after 2262";
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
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

INSTANTIATE_TEST_SUITE_P(names, odd_name_test,
                         testing::Values(odd_name_case{"backslash", "a\\b.txt"},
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

const std::string GREETING_REFUSED = dos_text("Warning!\nQuorbe is not usually used on  files such as GREETING\n") +
                                     "Do you want to continue and expand the tabs anyway?  (Y)es (N)o  \a" +
                                     dos_text("\nQuorbe aborted\n") + "\a";

INSTANTIATE_TEST_SUITE_P(descriptors, closed_descriptor_test,
                         testing::Values(closed_case{"input_closed_at_the_prompt", "GREETING", true, false, 1,
                                                     GREETING_REFUSED},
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
const std::string UNSYNCED = "Oops!  NOTES.TXT is converted, but its directory cannot be synced\n\a";
const std::string WORK_CHANGED = "Oops!  Cannot replace NOTES.TXT; ./TMP0.$$$ was changed by another program\n\a";
const std::string OLD_TEXT_LEFT = "Oops!  NOTES.TXT is converted; its old text is left in ./TMP0.$$$\n\a";

INSTANTIATE_TEST_SUITE_P(
    system_faults, fault_test,
    testing::Values(
        fault_case{"system_write_fails", "os-write", WRITE, 1, {{"NOTES.TXT", holds::source}}},
        fault_case{"system_fsync_fails", "os-fsync", WRITE, 1, {{"NOTES.TXT", holds::source}}},
        fault_case{"system_close_fails", "os-close", WRITE, 1, {{"NOTES.TXT", holds::source}}},
        fault_case{"system_rename_fails",
                   "os-rename",
                   REPLACE,
                   1,
                   {{"NOTES.TXT", holds::source}, {"TMP0.$$$", holds::converted}}},
        // Another program changes the input while it is converted, or right before the replace.
        fault_case{"appended_during_the_run",
                   "append",
                   REPLACE,
                   1,
                   {{"NOTES.TXT", holds::appended}, {"TMP0.$$$", holds::converted}}},
        fault_case{"appended_before_the_exchange",
                   "append-late",
                   REPLACE,
                   1,
                   {{"NOTES.TXT", holds::appended}, {"TMP0.$$$", holds::converted}},
                   true},
        fault_case{"appended_where_names_cannot_be_exchanged",
                   "append,no-exchange",
                   REPLACE,
                   1,
                   {{"NOTES.TXT", holds::appended}, {"TMP0.$$$", holds::converted}}},

        // Another program rewrites the input in place, at the same size, right before the
        // exchange; in the second row its time differs in the nanoseconds alone.
        fault_case{"edited_in_place_before_the_exchange",
                   "edit-late",
                   REPLACE,
                   1,
                   {{"NOTES.TXT", holds::edited}, {"TMP0.$$$", holds::converted}},
                   true},
        fault_case{"edited_in_place_in_the_same_second",
                   "edit-late-same-second",
                   REPLACE,
                   1,
                   {{"NOTES.TXT", holds::edited}, {"TMP0.$$$", holds::converted}},
                   true},
        // Another program's file renamed over the work name: the input keeps its name.
        fault_case{"work_name_taken_before_the_exchange",
                   "work-taken-late",
                   WORK_CHANGED,
                   1,
                   {{"NOTES.TXT", holds::source}, {"TMP0.$$$", holds::foreign}},
                   true},
        // A look at a name after the exchange fails: nothing tells that another program changed
        // anything, so the input goes back and the converted text is said to be where it is.
        fault_case{"name_check_fails_after_the_exchange",
                   "look-fails-after-exchange",
                   REPLACE,
                   1,
                   {{"NOTES.TXT", holds::source}, {"TMP0.$$$", holds::converted}},
                   true},
        fault_case{"every_name_check_fails_after_the_exchange",
                   "looks-fail-after-exchange",
                   REPLACE,
                   1,
                   {{"NOTES.TXT", holds::source}, {"TMP0.$$$", holds::converted}},
                   true},
        // The input deleted: no file of its name comes back.
        fault_case{"deleted_before_the_exchange", "delete-late", REPLACE, 1, {{"TMP0.$$$", holds::converted}}, true},
        fault_case{"deleted_before_the_last_check_where_names_cannot_be_exchanged",
                   "delete-before-check,no-exchange",
                   REPLACE,
                   1,
                   {{"TMP0.$$$", holds::converted}}},
        // What a file system that cannot do a thing answers.
        fault_case{"exchange_answers_einval", "os-exchange-einval", "", 0, {{"NOTES.TXT", holds::converted}}},
        fault_case{"directory_sync_answers_einval", "fsync-dir-einval", "", 0, {{"NOTES.TXT", holds::converted}}},
        fault_case{"directory_close_interrupted", "close-dir-eintr", "", 0, {{"NOTES.TXT", holds::converted}}},
        fault_case{"old_text_cannot_be_removed",
                   "os-unlink",
                   OLD_TEXT_LEFT,
                   1,
                   {{"NOTES.TXT", holds::converted}, {"TMP0.$$$", holds::source}},
                   true},
        fault_case{"directory_sync_fails", "fsync-dir", UNSYNCED, 1, {{"NOTES.TXT", holds::converted}}}),
    row_name());

// Every write, then the sync and the close of the work file; then the exchange of the two names,
// the removal of the old text from under the work name, and the sync of the directory.
TEST_F(program_test, text_is_written_synced_and_closed_before_the_replace) {
    SKIP_WITHOUT_EXCHANGE();
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    run_result result = run_program(faulty_binary(), {"trace", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(CONVERTED));
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
    std::vector<std::string> calls;
    std::istringstream lines(result.errors);
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    auto first = [&calls](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    auto count = [&calls](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
    ptrdiff_t last_write = std::find(calls.rbegin(), calls.rend(), "write").base() - calls.begin() - 1;
    EXPECT_GE(count("write"), 3) << "three bufferfuls";
    EXPECT_EQ(count("fsync"), 1);
    EXPECT_EQ(count("close-written"), 1);
    EXPECT_EQ(count("exchange"), 1);
    EXPECT_EQ(count("rename"), 0) << "the exchange, never a rename over the input";
    EXPECT_EQ(count("unlink"), 1) << "the old text, once it is under the work name";
    EXPECT_EQ(count("fsync-dir"), 1);
    EXPECT_LT(last_write, first("fsync"));
    EXPECT_LT(first("fsync"), first("close-written"));
    EXPECT_LT(first("close-written"), first("exchange"));
    EXPECT_LT(first("exchange"), first("unlink"));
    EXPECT_LT(first("unlink"), first("fsync-dir"));
}

// A file large enough to be written in the background: the same bytes, and every write before
// the sync, even when each write takes a while.
TEST_F(program_test, large_file_is_written_in_the_background) {
    write_file(dir / "NOTES.TXT", repeated(SOURCE, LARGE_COPIES));
    run_result result = run_program(faulty_binary(), {"trace,slow-write", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(CONVERTED, LARGE_COPIES));
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
    EXPECT_LT(result.errors.rfind("write\n"), result.errors.find("fsync\n")) << "every write before the sync";
    EXPECT_LT(result.errors.rfind("\nwritten\n"), result.errors.find("fsync\n")) << "every write done before the sync";
}

// A large file read ahead on a second thread: a read that fails ends the run where the reads in
// order would meet it, with the input whole; one past the Ctrl-Z that ends the text, which those
// reads would never make, fails nothing.
TEST_F(program_test, large_file_read_ahead_fails_where_its_text_does) {
    write_file(dir / "NOTES.TXT", repeated(SOURCE, LARGE_COPIES));
    run_result failed = run_program(faulty_binary(), {"read-late", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(failed.output, "Converting tabs to spaces in NOTES.TXT ...\r\nOops!  Cannot read file NOTES.TXT\r\n\a");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(SOURCE, LARGE_COPIES));
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
    // The Ctrl-Z lies in the bufferful right before the first read that fails, the 60th.
    constexpr int BEFORE_CTRL_Z = 24800;
    write_file(dir / "NOTES.TXT", repeated(SOURCE, BEFORE_CTRL_Z) + "\x1a" + repeated(SOURCE, LARGE_COPIES));
    run_result ended = run_program(faulty_binary(), {"read-late", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(CONVERTED, BEFORE_CTRL_Z));
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

// Where the file system cannot exchange two names, the work file is renamed over the input.
TEST_F(program_test, without_the_exchange_the_work_file_is_renamed) {
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    run_result result = run_program(faulty_binary(), {"trace,no-exchange", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(CONVERTED));
    EXPECT_NE(result.errors.find("close-written\nclose\nrename\nfsync-dir\n"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("exchange"), std::string::npos) << result.errors;
}

// One write that fails among many that pass (a disk that fills, then frees room): the run still
// fails and the input stays as it was.
enum class failed_write { first, middle, last };

struct one_write_case {
    const char* name;
    failed_write which;
    int copies;  // of SOURCE in the input
};

void PrintTo(const one_write_case& row, std::ostream* out) {
    *out << row.name;
}

using one_failed_write_test = scratch_test<one_write_case>;

TEST_P(one_failed_write_test, is_reported_and_keeps_the_input) {
    const std::string text = repeated(SOURCE, GetParam().copies);
    write_file(dir / "NOTES.TXT", text);
    scratch_dir counting;
    write_file(counting / "NOTES.TXT", text);
    run_result traced = run_program(faulty_binary(), {"trace", "NOTES.TXT"}, in_dir(counting.path()));
    std::ptrdiff_t writes = 0;
    for (size_t at = 0; (at = traced.errors.find("write\n", at)) != std::string::npos; at += 6)
        writes += at == 0 || traced.errors[at - 1] == '\n';
    ASSERT_GE(writes, 3) << "three bufferfuls";
    std::ptrdiff_t number = GetParam().which == failed_write::first    ? 1
                            : GetParam().which == failed_write::middle ? (writes + 1) / 2
                                                                       : writes;
    run_result result =
        run_program(faulty_binary(), {"os-write=" + std::to_string(number), "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(WRITE));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), text);
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

INSTANTIATE_TEST_SUITE_P(writes, one_failed_write_test,
                         testing::Values(one_write_case{"first", failed_write::first, 1000},
                                         one_write_case{"middle", failed_write::middle, 1000},
                                         one_write_case{"last", failed_write::last, 1000},
                                         // Written by a second thread.
                                         one_write_case{"first_in_the_background", failed_write::first, LARGE_COPIES},
                                         one_write_case{"middle_in_the_background", failed_write::middle, LARGE_COPIES},
                                         one_write_case{"last_in_the_background", failed_write::last, LARGE_COPIES}),
                         row_name());

// A signal while the work file is written removes it, unless the signal was ignored from the
// start; once the names are exchanged it touches nothing, and the old text stays whole under the
// work name. What standard output held is lost with the program.
struct signal_case {
    const char* name;
    const char* fault;
    bool ignored;  // SIGTERM ignored when the program starts
    int status;
    std::vector<std::pair<std::string, holds>> files;
    int copies = 1000;  // of SOURCE in the input
    bool needs_exchange = false;
};

void PrintTo(const signal_case& row, std::ostream* out) {
    *out << row.name;
}

using signal_test = scratch_test<signal_case>;

TEST_P(signal_test, leaves_every_text_whole) {
    const signal_case& row = GetParam();
    if (row.needs_exchange)
        SKIP_WITHOUT_EXCHANGE();
    write_file(dir / "NOTES.TXT", repeated(SOURCE, row.copies));
    run_options options = in_dir(dir.path());
    if (row.ignored)
        options.prepare_child = [] { return signal(SIGTERM, SIG_IGN) != SIG_ERR; };
    run_result result = run_program(faulty_binary(), {row.fault, "NOTES.TXT"}, options);
    EXPECT_EQ(result.status, row.status);
    names expected;
    for (const auto& [name, content] : row.files) {
        expected.push_back(name);
        EXPECT_EQ(read_file(dir / name), held_text(content, row.copies)) << name;
    }
    EXPECT_EQ(dir.entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    signals, signal_test,
    testing::Values(
        signal_case{"while_writing", "term-write", false, -1, {{"NOTES.TXT", holds::source}}},
        signal_case{"ignored_while_writing", "term-write", true, 0, {{"NOTES.TXT", holds::converted}}},
        signal_case{"as_the_work_file_is_made", "term-at-create", false, -1, {{"NOTES.TXT", holds::source}}},
        signal_case{
            "after_the_exchange", "term-after-exchange", false, -1, {{"NOTES.TXT", holds::converted}}, 1000, true},
        // Ctrl-C where the work file holds the converted text and the names are exchanged: it
        // waits until the old text is gone, and ends the run then, with no work file left.
        signal_case{"interrupt_as_the_work_file_is_kept", "int-at-keep", false, -1, {{"NOTES.TXT", holds::converted}}},
        signal_case{"interrupt_at_the_exchange", "int-at-exchange", false, -1, {{"NOTES.TXT", holds::converted}}},
        signal_case{
            "interrupt_at_the_rename", "int-at-exchange,no-exchange", false, -1, {{"NOTES.TXT", holds::converted}}},
        signal_case{"interrupt_after_the_old_text_is_removed",
                    "int-after-remove",
                    false,
                    -1,
                    {{"NOTES.TXT", holds::converted}},
                    1000,
                    true},
        signal_case{
            "while_writing_in_the_background", "term-write", false, -1, {{"NOTES.TXT", holds::source}}, LARGE_COPIES},
        signal_case{"ignored_while_writing_in_the_background",
                    "term-write",
                    true,
                    0,
                    {{"NOTES.TXT", holds::converted}},
                    LARGE_COPIES}),
    row_name());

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
    SKIP_WITHOUT_EXCHANGE();
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"newer", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(REPLACE));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), "newer\n");
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), CONVERTED);
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$"}));
}

// A name that appears between the probe and the creation is passed over like any other.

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

INSTANTIATE_TEST_SUITE_P(
    posix_names, work_name_test,
    testing::Values(work_case{"backslash_is_part_of_a_name_here", "C:\\X.TXT", {}, "./TMP0.$$$"},
                    work_case{"drive_prefix_is_part_of_a_name_here", "A:README.TXT", {}, "./TMP0.$$$"},
                    work_case{"leading_blank_is_part_of_a_name_here", " sub/x.txt", {}, " sub/TMP0.$$$"}),
    row_name());

// The work file, its user's alone, rewritten in place by a program of that user before the
// exchange: it is still the file made for the input, and it takes the input's place as it is.
TEST_F(program_test, work_file_edited_in_place_still_takes_the_inputs_place) {
    SKIP_WITHOUT_EXCHANGE();
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"work-edited-late", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), "EDITED" + CONVERTED.substr(6));
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

// The directory synced after the replace is the one that holds the input, wherever the run is.
TEST_F(program_test, directory_synced_is_the_inputs) {
    write_file(dir / "sub/NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"where-synced", "sub/NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "synced sub\n");
    EXPECT_EQ(read_file(dir / "sub/NOTES.TXT"), CONVERTED);
}

// A converted text kept beside an input that another program took away grants its owner alone
// access, and narrowing it never changes a file that a link under its name leads to.
struct kept_mode_case {
    const char* name;
    const char* fault;
    unsigned kept_mode;  // of TMP0.$$$, or 0 where it is not checked
};

void PrintTo(const kept_mode_case& row, std::ostream* out) {
    *out << row.name;
}

using kept_mode_test = scratch_test<kept_mode_case>;

TEST_P(kept_mode_test, grants_no_more_than_the_owners) {
    const kept_mode_case& row = GetParam();
    SKIP_WITHOUT_EXCHANGE();
    write_file(dir / "NOTES.TXT", SOURCE);
    ASSERT_EQ(chmod((dir / "NOTES.TXT").c_str(), 0644), 0);
    for (const char* other : {"other.txt", "victim.txt"}) {
        write_file(dir / other, "other\n");
        ASSERT_EQ(chmod((dir / other).c_str(), 0666), 0);
    }
    run_result result = run_program(faulty_binary(), {row.fault, "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.substr(result.output.size() - dos_text(REPLACE).size()), dos_text(REPLACE));
    struct stat status;
    if (row.kept_mode != 0) {
        ASSERT_EQ(lstat((dir / "TMP0.$$$").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, row.kept_mode);
    }
    for (const char* other : {"other.txt", "victim.txt"}) {
        ASSERT_EQ(stat((dir / other).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0666u) << other;
        EXPECT_EQ(read_file(dir / other), "other\n");
    }
}

INSTANTIATE_TEST_SUITE_P(replace, kept_mode_test,
                         testing::Values(kept_mode_case{"input_deleted", "delete-late", 0600},
                                         kept_mode_case{"input_made_a_link", "link-late", 0600},
                                         kept_mode_case{"work_name_made_a_link", "newer,work-link-at-narrow", 0}),
                         row_name());

// A file whose directory part is a FIFO is not found, and nothing waits on the FIFO.
TEST_F(program_test, fifo_as_a_directory_is_not_found) {
    ASSERT_EQ(mkfifo((dir / "p").c_str(), 0644), 0);
    run_result result = run_program(quorbe_binary(), {"p/x.txt"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file p/x.txt\n") + "\a");
    EXPECT_EQ(result.status, 1);
}

// A file dated long before 1678, as some file systems keep: its time is held as far as it can be,
// and the file is converted.
TEST_F(program_test, file_dated_1600_is_converted) {
    constexpr time_t YEAR_1600 = -11676096000;
    // tmpfs keeps any time; the usual temporary directory may not.
    char shared[] = "/dev/shm/quorbe-XXXXXX";
    std::string where = mkdtemp(shared) != nullptr ? shared : dir.path();
    std::string path = where + "/NOTES.TXT";
    write_file(path, SOURCE);
    timespec times[2] = {{YEAR_1600, 0}, {YEAR_1600, 0}};
    struct stat status;
    bool kept = utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 && stat(path.c_str(), &status) == 0 &&
                status.st_mtime == YEAR_1600;
    run_result result = run_program(quorbe_binary(), {"NOTES.TXT"}, in_dir(where));
    std::string converted = read_file(path);
    if (where != dir.path())
        std::filesystem::remove_all(where);
    if (!kept)
        GTEST_SKIP() << "no file system here keeps such a time";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(converted, CONVERTED);
}

#if defined(__x86_64__)
// A processor whose AVX2 the system does not keep the state of (no XSAVE): the scan takes another
// path, and the file is converted.
TEST_F(program_test, avx2_without_the_systems_support_is_not_used) {
    const std::string emulator = "/usr/bin/qemu-x86_64-static";
    if (under_emulator() || access(emulator.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs qemu-x86_64-static to offer such a processor";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot be laid out under qemu-user";
#endif
    constexpr int COPIES = 12000;  // past the size at which a vector scan is taken
    write_file(dir / "NOTES.TXT", repeated(SOURCE, COPIES));
    run_result result = run_program(emulator, {"-cpu", "max,-xsave", quorbe_binary(), "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(CONVERTED, COPIES));
}
#endif

}  // namespace
