// The replace end to end where other users and other programs come in: who may follow a link,
// who owns the converted file and what it grants, and when the input is left as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "program_cases.h"

namespace {

using namespace program_cases;

// Users and groups the tests run as or give files to, by number: none of them needs to exist.
constexpr uid_t ROOT = 0;
constexpr uid_t USER = 4321;
constexpr gid_t USER_GROUP = 4321;
constexpr uid_t OTHER_USER = 5432;
constexpr gid_t OTHER_GROUP = 5432;
constexpr gid_t NO_GROUP = 65534;

const std::string REFUSED_REPLACE = converting("NOTES.TXT") + dos_text(REPLACE);

// Gives a preparation that makes the child another user, with no supplementary groups.
std::function<bool()> as_user(uid_t user, gid_t group) {
    return [user, group] { return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0; };
}

// The owner, group and permission bits of a file; an owner of -1 when it cannot be read.
struct file_owner {
    uid_t user = static_cast<uid_t>(-1);
    gid_t group = 0;
    mode_t mode = 0;
    bool operator==(const file_owner&) const = default;
};

void PrintTo(const file_owner& owner, std::ostream* out) {
    *out << owner.user << ":" << owner.group << " " << std::oct << owner.mode << std::dec;
}

file_owner owner_of(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return {};
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// Each test in a scratch directory that every user may write, run by root, who can give files
// away and become another user.
class safety_test : public program_test {
protected:
    void SetUp() override {
        if (geteuid() != ROOT)
            GTEST_SKIP() << "giving files to other users and running as one needs root";
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        // The build may lie where other users cannot reach it (under a private home directory):
        // they run a copy.
        ASSERT_EQ(chmod(programs.path().c_str(), 0755), 0);
        std::filesystem::copy_file(quorbe_binary(), programs / "quorbe");
    }

    scratch_dir programs;

    // Writes NOTES.TXT with the owner, group and mode given.
    void write_notes(uid_t user, gid_t group, mode_t mode) {
        write_file(dir / "NOTES.TXT", SOURCE);
        ASSERT_EQ(chown((dir / "NOTES.TXT").c_str(), user, group), 0);
        ASSERT_EQ(chmod((dir / "NOTES.TXT").c_str(), mode), 0);
    }

    // Expects the input as it was and the converted text in the work file.
    void expect_input_kept(const run_result& result) {
        EXPECT_EQ(result.output, REFUSED_REPLACE);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
        EXPECT_EQ(read_file(dir / "TMP0.$$$"), CONVERTED);
    }

    // Expects the work file to be the running user's, and no one else's to read: a file that could
    // not be given the input's owner takes none of its other facts either.
    void expect_private_work_file(uid_t runner) {
        EXPECT_EQ(owner_of(dir / "TMP0.$$$").user, runner);
        EXPECT_EQ(owner_of(dir / "TMP0.$$$").mode & 077, 0u) << "the work file stays private";
    }
};

// Who runs the program on whose file with what permissions, and whether the file is replaced.
struct replace_case {
    const char* name;
    uid_t runner;
    uid_t owner;
    mode_t mode;
    bool replaced;
    gid_t group = 0;  // of a file of root's, when root runs the program
};

void PrintTo(const replace_case& row, std::ostream* out) {
    *out << row.name;
}

class replace_test : public safety_test, public testing::WithParamInterface<replace_case> {};

TEST_P(replace_test, keeps_the_owner_or_the_input) {
    const replace_case& row = GetParam();
    write_notes(row.owner, row.owner == ROOT ? row.group : OTHER_GROUP, row.mode);
    if (row.runner != ROOT) {
        ASSERT_EQ(chown((dir / "NOTES.TXT").c_str(), row.owner, row.owner == row.runner ? USER_GROUP : OTHER_GROUP), 0);
    }
    file_owner before = owner_of(dir / "NOTES.TXT");
    run_options options = in_dir(dir.path());
    if (row.runner != ROOT) {
        options.prepare_child = as_user(row.runner, USER_GROUP);
    }
    run_result result = run_program(programs / "quorbe", {"NOTES.TXT"}, options);
    if (row.replaced) {
        EXPECT_EQ(result.output, converting("NOTES.TXT"));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
        EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
    } else {
        expect_input_kept(result);
        if (row.runner != ROOT && row.owner != row.runner)
            expect_private_work_file(row.runner);
    }
    EXPECT_EQ(owner_of(dir / "NOTES.TXT"), before);
}

INSTANTIATE_TEST_SUITE_P(
    runs, replace_test,
    testing::Values(replace_case{"own_file", USER, USER, 0644, true},
                    replace_case{"own_read_only_file", USER, USER, 0444, false},
                    replace_case{"another_users_file_open_to_all", USER, OTHER_USER, 0666, false},
                    replace_case{"root_on_a_users_file", ROOT, OTHER_USER, 0640, true},
                    replace_case{"root_on_a_file_no_one_may_write", ROOT, OTHER_USER, 0444, false},
                    // The group alone differs from the runner's.
                    replace_case{"root_keeps_the_group_of_its_own_file", ROOT, ROOT, 0644, true, NO_GROUP},
                    replace_case{"root_on_a_file_only_its_group_may_write", ROOT, OTHER_USER, 0464, true}),
    row_name());

// Root too leaves the input when its owner cannot be given to the converted file.
TEST_F(safety_test, refused_owner_keeps_the_input_for_root) {
    write_notes(OTHER_USER, OTHER_GROUP, 0644);
    run_result result = run_program(faulty_binary(), {"os-chown", "NOTES.TXT"}, in_dir(dir.path()));
    expect_input_kept(result);
    expect_private_work_file(ROOT);
}

// A reader of standard output that has gone away costs the messages only.
TEST_F(safety_test, closed_reader_of_the_output_stops_nothing) {
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    write_file(dir / "READ.ME", SOURCE);
    run_options options = in_dir(dir.path(), "y");
    options.prepare_child = [] {
        int ends[2];
        return pipe(ends) == 0 && close(ends[0]) == 0 && dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO;
    };
    EXPECT_EQ(run_program(quorbe_binary(), {"NOTES.TXT"}, options).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), repeated(CONVERTED));
    EXPECT_EQ(run_program(quorbe_binary(), {"READ.ME"}, options).status, 0) << "the answer is read all the same";
    EXPECT_EQ(read_file(dir / "READ.ME"), CONVERTED);
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "READ.ME"}));
}

// A link is followed only when it belongs to the user running the program or to the owner of the
// file it leads to; any other gets "Cannot find file", and nothing changes.
struct link_case {
    const char* name;
    uid_t link_owner;
    uid_t target_owner;
    uid_t middle_owner;  // of a second link between the first and the file; ROOT for none
    bool followed;
};

void PrintTo(const link_case& row, std::ostream* out) {
    *out << row.name;
}

class link_owner_test : public safety_test, public testing::WithParamInterface<link_case> {};

TEST_P(link_owner_test, follows_only_trusted_links) {
    const link_case& row = GetParam();
    write_file(dir / "real.txt", SOURCE);
    ASSERT_EQ(chown((dir / "real.txt").c_str(), row.target_owner, row.target_owner), 0);
    std::string first_target = "real.txt";
    if (row.middle_owner != ROOT) {
        ASSERT_EQ(symlink("real.txt", (dir / "middle.txt").c_str()), 0);
        ASSERT_EQ(lchown((dir / "middle.txt").c_str(), row.middle_owner, row.middle_owner), 0);
        first_target = "middle.txt";
    }
    ASSERT_EQ(symlink(first_target.c_str(), (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(lchown((dir / "link.txt").c_str(), row.link_owner, row.link_owner), 0);
    names before = dir.entries();
    run_result result = run({"link.txt"});
    if (row.followed) {
        EXPECT_EQ(result.output, converting("link.txt"));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir / "real.txt"), CONVERTED);
    } else {
        EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file link.txt\n") + "\a");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir / "real.txt"), SOURCE);
    }
    EXPECT_EQ(dir.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(links, link_owner_test,
                         testing::Values(link_case{"own_link", ROOT, OTHER_USER, ROOT, true},
                                         link_case{"link_of_the_files_owner", OTHER_USER, OTHER_USER, ROOT, true},
                                         link_case{"another_users_link_to_roots_file", OTHER_USER, ROOT, ROOT, false},
                                         link_case{"another_users_link_in_the_chain", ROOT, ROOT, OTHER_USER, false}),
                         row_name());

// A link that leads to an executable is refused as the executable's own name would be, before
// any question; the message names the link as typed.
struct target_case {
    const char* name;
    std::string link;
    std::string target;
};

void PrintTo(const target_case& row, std::ostream* out) {
    *out << row.name;
}

using link_target_test = scratch_test<target_case>;

TEST_P(link_target_test, is_refused_as_an_executable) {
    const target_case& row = GetParam();
    write_file(dir / row.target, SOURCE);
    ASSERT_EQ(symlink(row.target.c_str(), (dir / row.link).c_str()), 0);
    run_result result = run_program(quorbe_binary(), {row.link}, in_dir(dir.path(), "y"));
    EXPECT_EQ(result.output,
              BANNER + dos_text("Oops!  Quorbe cannot be used on EXE COM or OBJ files such as " + row.link + "\n") +
                  "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / row.target), SOURCE);
    EXPECT_EQ(dir.entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(links, link_target_test,
                         testing::Values(target_case{"text_name_to_executable", "notes.txt", "PROG.EXE"},
                                         target_case{"unfamiliar_name_to_library", "READ.ME", "lib.dll"},
                                         target_case{"text_name_to_object_elsewhere", "main.c", "obj/main.obj"}),
                         row_name());

// A name that leads to another file by the time the question is answered is not converted.
TEST_F(program_test, file_replaced_while_the_question_waits_is_not_converted) {
    write_file(dir / "READ.ME", SOURCE);
    live_program program = start_program(quorbe_binary(), {"READ.ME"}, dir.path());
    std::string output = read_until(program, "(Y)es (N)o  \a");
    write_file(dir / "READ.ME.new", "saved meanwhile\n");
    ASSERT_EQ(rename((dir / "READ.ME.new").c_str(), (dir / "READ.ME").c_str()), 0);
    ASSERT_EQ(write(program.input, "y", 1), 1);
    EXPECT_EQ(finish_program(program, output), 1);
    EXPECT_NE(output.find(dos_text("Yes\nOops!  READ.ME changed while Quorbe ran; nothing was written\n") + "\a"),
              std::string::npos)
        << output;
    EXPECT_EQ(read_file(dir / "READ.ME"), "saved meanwhile\n");
    EXPECT_EQ(dir.entries(), names{"READ.ME"});
}

// A file deleted while the question waits: no file to convert is found, as no file was at first.
TEST_F(program_test, file_deleted_while_the_question_waits_is_not_found) {
    write_file(dir / "READ.ME", SOURCE);
    live_program program = start_program(quorbe_binary(), {"READ.ME"}, dir.path());
    std::string output = read_until(program, "(Y)es (N)o  \a");
    ASSERT_EQ(unlink((dir / "READ.ME").c_str()), 0);
    ASSERT_EQ(write(program.input, "y", 1), 1);
    EXPECT_EQ(finish_program(program, output), 1);
    EXPECT_NE(output.find(dos_text("Yes\n") + BANNER + dos_text("Oops!  Cannot find file READ.ME\n") + "\a"),
              std::string::npos)
        << output;
    EXPECT_EQ(dir.entries(), names{});
}

// A file narrowed to its owner while the question waits: it is not replaced, and the converted
// copy kept beside it grants no more than it now does.
TEST_F(program_test, file_narrowed_while_the_question_waits_keeps_its_copy_as_narrow) {
    write_file(dir / "READ.ME", SOURCE);
    ASSERT_EQ(chmod((dir / "READ.ME").c_str(), 0644), 0);
    live_program program = start_program(quorbe_binary(), {"READ.ME"}, dir.path());
    std::string output = read_until(program, "(Y)es (N)o  \a");
    ASSERT_EQ(chmod((dir / "READ.ME").c_str(), 0600), 0);
    ASSERT_EQ(write(program.input, "y", 1), 1);
    EXPECT_EQ(finish_program(program, output), 1);
    EXPECT_NE(output.find(dos_text("Oops!  Cannot replace READ.ME; the converted text is in ./TMP0.$$$\n") + "\a"),
              std::string::npos)
        << output;
    EXPECT_EQ(read_file(dir / "READ.ME"), SOURCE);
    EXPECT_EQ(owner_of(dir / "READ.ME").mode, 0600u);
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), CONVERTED);
    EXPECT_EQ(owner_of(dir / "TMP0.$$$").mode & ~0600u, 0u) << "no wider than the input now is";
}

// Something else put in the input's place between its check and its open is refused, never
// waited on or read: a FIFO (one that holds the start of a UTF-16 text too), or a link.
struct swap_case {
    const char* name;
    const char* fault;
    std::string other;  // other.txt, where the link leads; none when empty
};

void PrintTo(const swap_case& row, std::ostream* out) {
    *out << row.name;
}

using swapped_before_the_open_test = scratch_test<swap_case>;

TEST_P(swapped_before_the_open_test, is_not_found) {
    const swap_case& row = GetParam();
    write_file(dir / "NOTES.TXT", SOURCE);
    if (!row.other.empty())
        write_file(dir / "other.txt", row.other);
    names before = dir.entries();
    // Where the link leads is watched: the program must not even open it.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    if (!row.other.empty()) {
        ASSERT_GE(inotify_add_watch(watch, (dir / "other.txt").c_str(), IN_OPEN), 0);
    }
    run_result result = run_program(faulty_binary(), {row.fault, "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file NOTES.TXT\n") + "\a");
    EXPECT_EQ(result.status, 1);
    if (!row.other.empty()) {
        char events[4096];
        EXPECT_LT(read(watch, events, sizeof events), 0) << "other.txt was opened";
        EXPECT_EQ(read_file(dir / "other.txt"), row.other);
    }
    close(watch);
    EXPECT_EQ(dir.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(swaps, swapped_before_the_open_test,
                         testing::Values(swap_case{"fifo", "fifo-swap", ""},
                                         swap_case{"fifo_holding_utf16", "fifo-swap-utf16", ""},
                                         swap_case{"link_to_a_text", "link-swap", SOURCE},
                                         swap_case{"link_to_utf16", "link-swap", std::string("\xFF\xFEt\0x\0", 6)}),
                         row_name());

// Access lists: the converted file grants exactly what the input granted, whatever the
// directory would have given a new file.
std::string access_list(const std::string& path) {
    run_result result = run_program("/usr/bin/getfacl", {"--omit-header", "--numeric", path});
    return result.status == 0 ? result.output : "<no list>";
}

bool set_access_list(const std::string& entries, const std::string& path) {
    return run_program("/usr/bin/setfacl", {"-m", entries, path}).status == 0;
}

bool has_access_list(const std::string& path) {
    return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

struct acl_case {
    const char* name;
    mode_t mode;
    std::string entries;            // on the input; none when empty
    std::string directory_default;  // on the directory, after the input is made; none when empty
};

void PrintTo(const acl_case& row, std::ostream* out) {
    *out << row.name;
}

using access_list_test = scratch_test<acl_case>;

TEST_P(access_list_test, is_carried_exactly) {
    SKIP_WITHOUT_ATTRIBUTES();
    const acl_case& row = GetParam();
    write_file(dir / "NOTES.TXT", SOURCE);
    ASSERT_EQ(chmod((dir / "NOTES.TXT").c_str(), row.mode), 0);
    if (!row.entries.empty() && !set_access_list(row.entries, dir / "NOTES.TXT"))
        GTEST_SKIP() << "this file system keeps no access lists";
    if (!row.directory_default.empty() && !set_access_list(row.directory_default, dir.path()))
        GTEST_SKIP() << "this file system keeps no access lists";
    std::string before = access_list(dir / "NOTES.TXT");
    file_owner owner = owner_of(dir / "NOTES.TXT");
    run_result result = run_program(quorbe_binary(), {"NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(access_list(dir / "NOTES.TXT"), before);
    EXPECT_EQ(has_access_list(dir / "NOTES.TXT"), !row.entries.empty());
    EXPECT_EQ(owner_of(dir / "NOTES.TXT"), owner);
}

INSTANTIATE_TEST_SUITE_P(lists, access_list_test,
                         testing::Values(acl_case{"one_more_user", 0640, "u:1234:rw-", ""},
                                         acl_case{"a_user_denied", 0644, "u:1234:---", ""},
                                         acl_case{"a_group_with_a_narrow_mask", 0664, "g:5678:rw-,m::r--", ""},
                                         acl_case{"no_list_in_a_directory_with_a_default", 0600, "",
                                                  "d:u:1234:rwx,d:o::r--"}),
                         row_name());

// An access list or an attribute that cannot be carried, or cannot even be read, fails the
// write, and the input stays: what was never read is never taken for none.
struct carry_fault_case {
    const char* name;
    const char* fault;
};

void PrintTo(const carry_fault_case& row, std::ostream* out) {
    *out << row.name;
}

using carry_fault_test = scratch_test<carry_fault_case>;

TEST_P(carry_fault_test, keeps_the_input) {
    SKIP_WITHOUT_ATTRIBUTES();
    write_file(dir / "NOTES.TXT", SOURCE);
    if (!set_access_list("u:1234:rw-", dir / "NOTES.TXT"))
        GTEST_SKIP() << "this file system keeps no access lists";
    if (setxattr((dir / "NOTES.TXT").c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
    std::string before = access_list(dir / "NOTES.TXT");
    run_result result = run_program(faulty_binary(), {GetParam().fault, "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(WRITE));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
    EXPECT_EQ(access_list(dir / "NOTES.TXT"), before);
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

INSTANTIATE_TEST_SUITE_P(faults, carry_fault_test,
                         testing::Values(carry_fault_case{"access_list_cannot_be_set", "os-acl"},
                                         carry_fault_case{"access_list_cannot_be_read", "os-acl-read"},
                                         carry_fault_case{"attribute_cannot_be_read", "os-xattr-read"},
                                         carry_fault_case{"attributes_cannot_be_listed", "os-xattr-list"}),
                         row_name());

// A file system that keeps no extended attributes at all, as ramfs: there is nothing to carry, and
// the file is converted.
TEST_F(program_test, file_system_without_attributes_converts) {
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"os-xattr-none", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

// Extended attributes go over: the user's own, and as root the trusted ones too.
TEST_F(program_test, extended_attributes_are_carried) {
    SKIP_WITHOUT_ATTRIBUTES();
    write_file(dir / "NOTES.TXT", SOURCE);
    const std::pair<const char*, std::string> attributes[] = {
        {"user.note", "kept"}, {"user.empty", ""}, {"trusted.mark", "also"}};
    for (const auto& [name, value] : attributes)
        if (setxattr((dir / "NOTES.TXT").c_str(), name, value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "this file system or user cannot set " << name << ": " << std::strerror(errno);
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    for (const auto& [name, value] : attributes) {
        char got[64] = {};
        EXPECT_EQ(getxattr((dir / "NOTES.TXT").c_str(), name, got, sizeof got), static_cast<ssize_t>(value.size()))
            << name;
        EXPECT_EQ(std::string(got), value) << name;
    }
}

// A file capability is never carried onto the converted text, not even by root: the system
// drops it whenever a file's data is written.
TEST_F(program_test, file_capability_is_not_carried) {
    write_file(dir / "NOTES.TXT", SOURCE);
    // Version 2 of the capability format: CAP_NET_RAW permitted, nothing inheritable.
    const unsigned char capability[20] = {0, 0, 0, 2, 0, 0x20, 0, 0};
    if (setxattr((dir / "NOTES.TXT").c_str(), "security.capability", capability, sizeof capability, 0) != 0)
        GTEST_SKIP() << "this file system or user cannot set a file capability: " << std::strerror(errno);
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_LT(getxattr((dir / "NOTES.TXT").c_str(), "security.capability", nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);
}

// Standard input is a deleted file, whose link in /proc reads as a path that now holds another
// file, on another file system, with the same number there: that file is not the input, and
// nothing is read from it or written beside it. Mounting needs root.
TEST_F(program_test, deleted_input_is_told_from_a_file_of_its_number_elsewhere) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    for (const char* part : {"a", "b"})
        ASSERT_EQ(mkdir((dir / part).c_str(), 0755), 0);
    if (mount("tmpfs", (dir / "a").c_str(), "tmpfs", 0, "mode=0755") != 0)
        GTEST_SKIP() << "this host lets no tmpfs be mounted here";
    bool mounted = mount("tmpfs", (dir / "b").c_str(), "tmpfs", 0, "mode=0755") == 0;
    const std::string stand_in = dir / "a/x (deleted)";
    if (mounted) {
        write_file(dir / "a/x", SOURCE);
        write_file(dir / "b/y", SOURCE);
        write_file(stand_in, "");
        mounted = mount((dir / "b/y").c_str(), stand_in.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    struct stat deleted;
    struct stat other;
    bool same_number = mounted && stat((dir / "a/x").c_str(), &deleted) == 0 && stat(stand_in.c_str(), &other) == 0 &&
                       deleted.st_ino == other.st_ino && deleted.st_dev != other.st_dev;
    run_result result;
    if (same_number) {
        run_options options = in_dir(dir.path());
        std::string input = dir / "a/x";
        options.prepare_child = [input] {
            int fd = open(input.c_str(), O_RDONLY);
            return fd >= 0 && dup2(fd, STDIN_FILENO) == STDIN_FILENO && unlink(input.c_str()) == 0;
        };
        result = run_program(quorbe_binary(), {"/proc/self/fd/0"}, options);
    }
    std::string other_text = read_file(dir / "b/y");
    names beside = dir.entries("a");
    umount2(stand_in.c_str(), MNT_DETACH);
    umount2((dir / "b").c_str(), MNT_DETACH);
    umount2((dir / "a").c_str(), MNT_DETACH);
    if (!same_number)
        GTEST_SKIP() << "the two files got different numbers here";
    EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file /proc/self/fd/0\n") + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(other_text, SOURCE);
    EXPECT_EQ(beside, names{"x (deleted)"});
}

}  // namespace
