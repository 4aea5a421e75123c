// quorbe-tree on a hostile tree: entries swapped between the walk and the conversion, names made
// to forge lines, runs that share a log, second names, a process limit, deep paths and a report
// that cannot be written.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

const std::string RAW = "int\tx;  \n";
const std::string CONVERTED = "int     x;\r\n";
const std::string RAW_CHANGES = " (tabs from line 1, trailing blanks from line 1, line ends from line 1)";

std::string converted_summary(int converted, int skipped, int failed, int clean = 0) {
    return "quorbe-tree: " + std::to_string(converted) + " converted, " + std::to_string(clean) + " clean, " +
           std::to_string(skipped) + " skipped, " + std::to_string(failed) + " not converted\n";
}

// What another program does to tree/a.c between the walk's look at it and its conversion, and
// what the run then says of it.
struct swap_case {
    const char* name;
    const char* hook;
    std::string line;
};

const swap_case SWAP_CASES[] = {
    {"deleted", "rm tree/a.c", "not converted: tree/a.c: Oops!  Cannot find file tree/a.c"},
    {"link_out_of_the_tree", "rm tree/a.c && ln -s ../outside/o.c tree/a.c",
     "not converted: tree/a.c: Oops!  tree/a.c changed while Quorbe ran; nothing was written"},
    {"another_file", "cp tree/a.c tree/new && mv tree/new tree/a.c",
     "not converted: tree/a.c: Oops!  tree/a.c changed while Quorbe ran; nothing was written"},
    {"fifo", "rm tree/a.c && mkfifo tree/a.c",
     "not converted: tree/a.c: Oops!  tree/a.c changed while Quorbe ran; nothing was written"},
    {"directory", "rm tree/a.c && mkdir tree/a.c",
     "not converted: tree/a.c: Oops!  tree/a.c changed while Quorbe ran; nothing was written"},
};

void PrintTo(const swap_case& row, std::ostream* out) {
    *out << row.name;
}

class tree_swap_test : public scratch_test<swap_case> {};

TEST_P(tree_swap_test, converts_only_what_the_walk_saw) {
    const swap_case& row = GetParam();
    write_file(dir / "tree/a.c", RAW);
    write_file(dir / "outside/o.c", RAW);
    run_options options;
    options.program = faulty_tree_binary();
    run_result result = run_tree_in(dir.path(), {row.hook, "--no-git", "tree"}, options);
    EXPECT_EQ(result.output, row.line + "\n" + converted_summary(0, 0, 1));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "outside/o.c"), RAW);
    EXPECT_EQ(dir.entries("outside"), std::vector<std::string>{"o.c"});
    std::vector<std::string> left = dir.entries("tree");
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"a.c"}) << left.size();
}

INSTANTIATE_TEST_SUITE_P(swaps, tree_swap_test, testing::ValuesIn(SWAP_CASES), row_name());

// A folder swapped for a link to another user's folder once the walk has listed it: the file the
// walk saw is converted where it now lies, and the other user's file of the same name is not
// touched. Root runs it, who could write anywhere.
TEST(tree_hostile_test, folder_swapped_for_a_link_leads_nowhere) {
    scratch_dir dir;
    write_file(dir / "tree/z/victim.TXT", RAW);
    write_file(dir / "other/victim.TXT", RAW);
    ASSERT_EQ(chown((dir / "other/victim.TXT").c_str(), confined_user() + 1, confined_user() + 1), 0);
    run_result result =
        run_program(faulty_tree_binary(), {"mv tree/z tree/z.old && ln -s ../other tree/z", "--no-git", "tree"},
                    in_dir(dir.path()));
    EXPECT_EQ(result.output, "converted: tree/z/victim.TXT\n" + converted_summary(1, 0, 0));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "other/victim.TXT"), RAW);
    EXPECT_EQ(dir.entries("other"), std::vector<std::string>{"victim.TXT"});
    EXPECT_EQ(read_file(dir / "tree/z.old/victim.TXT"), CONVERTED);
}

// A folder named swapped for another between git's look at it (the run's first process) and its
// walk: the other folder is not walked by what git said of the first.
TEST(tree_hostile_test, folder_named_swapped_after_git_is_not_walked) {
    scratch_dir dir;
    write_file(dir / "tree/a.c", RAW);
    write_file(dir / "other/b.c", RAW);
    run_options options;
    options.program = faulty_tree_binary();
    run_result result = run_tree_in(dir.path(), {"mv tree tree.old && mv other tree", "tree"}, options);
    EXPECT_EQ(result.output, "not converted: tree: Oops!  tree changed while Quorbe ran; nothing was written\n" +
                                 converted_summary(0, 0, 1));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "tree/b.c"), RAW);
    EXPECT_EQ(read_file(dir / "tree.old/a.c"), RAW);
}

// A name that would make a line of its own, or reach a terminal as a control: one line, quoted
// with C escapes; with -z the record holds it raw.
struct name_case {
    const char* name;
    std::string file;
    std::string shown;
};

const name_case NAME_CASES[] = {
    {"line_feed", "evil\nconverted: forged.c", "\"src/evil\\nconverted: forged.c\""},
    {"carriage_return", "cr\r.c", "\"src/cr\\r.c\""},
    {"escape", "clear\x1b[2J.c", "\"src/clear\\033[2J.c\""},
    {"bell_and_delete", "b\a\x7f.c", "\"src/b\\a\\177.c\""},
    {"tab", "t\tab.c", "\"src/t\\tab.c\""},
    {"vertical_tab_and_form_feed", "v\v\f.c", "\"src/v\\v\\f.c\""},
    {"not_utf8", "caf\xe9.c", "\"src/caf\\351.c\""},
    {"cut_utf8", "cut\xc3.c", "\"src/cut\\303.c\""},
    {"double_quote", "say\"hi.c", "\"src/say\\\"hi.c\""},
    {"backslash_alone", "back\\slash.c", "src/back\\slash.c"},
    {"utf8", "caf\xc3\xa9.c", "src/caf\xc3\xa9.c"},
};

void PrintTo(const name_case& row, std::ostream* out) {
    *out << row.name;
}

class tree_name_test : public scratch_test<name_case> {};

TEST_P(tree_name_test, makes_one_line) {
    const name_case& row = GetParam();
    write_file(dir / ("src/" + row.file), RAW);
    run_result checked = run_tree_in(dir.path(), {"--check", "src"});
    EXPECT_EQ(checked.output, "would change: " + row.shown + RAW_CHANGES +
                                  "\nquorbe-tree: 1 would change, 0 clean, 0 skipped, 0 not checked\n");
    run_result raw = run_tree_in(dir.path(), {"--check", "-z", "src"});
    EXPECT_EQ(raw.output, "would change: src/" + row.file + std::string(1, '\0') +
                              "quorbe-tree: 1 would change, 0 clean, 0 skipped, 0 not checked" + std::string(1, '\0'));
    // git shows a name that it quotes the same way (these hold no valid UTF-8 beyond ASCII, which git
    // would quote too and the report keeps as it is).
    if (row.shown[0] == '"' && run_program("/bin/sh", {"-c", "command -v git"}).status == 0) {
        run_result listed =
            run_program("/bin/sh", {"-c", "git -c safe.directory=* init -q && git -c safe.directory=* ls-files -o src"},
                        in_dir(dir.path()));
        EXPECT_EQ(listed.output, row.shown + "\n");
    }
    run_result converted = run_tree_in(dir.path(), {"src"});
    EXPECT_EQ(converted.output, "converted: " + row.shown + "\n" + converted_summary(1, 0, 0));
    EXPECT_EQ(read_file(dir / ("src/" + row.file)), CONVERTED);
}

INSTANTIATE_TEST_SUITE_P(names, tree_name_test, testing::ValuesIn(NAME_CASES), row_name());

// quorbe's message names the file too: its controls are escaped there as well.
TEST(tree_hostile_test, message_with_a_control_is_one_line) {
    scratch_dir dir;
    write_file(dir / "src/ro\nOops!  x.c", RAW);
    ASSERT_EQ(chmod((dir / "src/ro\nOops!  x.c").c_str(), 0444), 0);
    run_result result = run_tree_in(dir.path(), {"src"});
    EXPECT_EQ(result.output, "not converted: \"src/ro\\nOops!  x.c\": \"Oops!  Cannot replace read-only file "
                             "src/ro\\nOops!  x.c; nothing was written\"\n" +
                                 converted_summary(0, 0, 1));
    EXPECT_EQ(result.status, 1);
}

// Two runs that write into one pipe, read slowly so that both wait on it: every line arrives
// whole, as each goes out in one write.
TEST(tree_hostile_test, two_runs_into_one_log_never_cut_a_line) {
    scratch_dir dir;
    std::set<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        std::string name = std::string(200, 'n') + std::to_string(i) + ".c";
        write_file(dir / ("src/" + name), RAW);
        expected.insert("would change: src/" + name + RAW_CHANGES);
    }
    expected.insert("quorbe-tree: 300 would change, 0 clean, 0 skipped, 0 not checked");
    int log[2];
    ASSERT_EQ(pipe(log), 0);
    pid_t runs[2];
    for (pid_t& run : runs) {
        run = fork();
        if (run == 0) {
            dup2(log[1], STDOUT_FILENO);
            close(log[0]);
            close(log[1]);
            if (chdir(dir.path().c_str()) != 0)
                _exit(CHILD_REFUSED);
            exec_program(tree_binary(), {"--check", "src"});
        }
    }
    close(log[1]);
    std::string output;
    char bytes[1024];
    for (ssize_t got; (got = read(log[0], bytes, sizeof bytes)) > 0;) {
        output.append(bytes, static_cast<size_t>(got));
        usleep(500);
    }
    close(log[0]);
    for (pid_t run : runs) {
        int status = 0;
        waitpid(run, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    std::istringstream lines(output);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_EQ(expected.count(line), 1u) << "a line cut: " << line.substr(0, 60);
    EXPECT_EQ(count, 602);
}

// Every name of a file is converted, one after the other, each to a file of its own.
TEST(tree_hostile_test, every_name_of_a_file_is_converted) {
    scratch_dir dir;
    write_file(dir / "src/a.c", RAW);
    ASSERT_EQ(link((dir / "src/a.c").c_str(), (dir / "src/b.c").c_str()), 0);
    ASSERT_EQ(link((dir / "src/a.c").c_str(), (dir / "src/c.c").c_str()), 0);
    run_result checked = run_tree_in(dir.path(), {"--check", "src"});
    EXPECT_EQ(checked.output, "would change: src/a.c" + RAW_CHANGES + "\nwould change: src/b.c" + RAW_CHANGES +
                                  "\nwould change: src/c.c" + RAW_CHANGES +
                                  "\n"
                                  "quorbe-tree: 3 would change, 0 clean, 0 skipped, 0 not checked\n");
    run_result result = run_tree_in(dir.path(), {"--jobs", "8", "src"});
    EXPECT_EQ(result.output,
              "converted: src/a.c\nconverted: src/b.c\nconverted: src/c.c\n" + converted_summary(3, 0, 0));
    EXPECT_EQ(result.status, 0);
    for (const char* name : {"a.c", "b.c", "c.c"})
        EXPECT_EQ(read_file(dir / ("src/" + std::string(name))), CONVERTED) << name;
    EXPECT_EQ(dir.entries("src"), (std::vector<std::string>{"a.c", "b.c", "c.c"}));
    EXPECT_EQ(run_tree_in(dir.path(), {"--check", "src"}).status, 0);
}

// Out of processes: a conversion that cannot start waits for another to end, and all are done.
TEST(tree_hostile_test, process_limit_makes_jobs_wait) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the limit is set for a user of the test's own, which only root can become";
    if (under_emulator())
        GTEST_SKIP() << "qemu-user cannot start the threads of its own that each process needs under a process limit";
    scratch_dir dir;
    for (int i = 0; i < 40; ++i)
        write_file(dir / ("src/f" + std::to_string(i) + ".c"), RAW);
    run_options options;
    options.prepare_child = [] {
        // The run and a few conversions at once.
        constexpr rlim_t PROCESSES = 6;
        rlimit limit{PROCESSES, PROCESSES};
        return setrlimit(RLIMIT_NPROC, &limit) == 0;
    };
    run_result result = run_tree_in(dir.path(), {"--jobs", "8", "src"}, options);
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find(converted_summary(40, 0, 0)), std::string::npos) << result.output;
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(read_file(dir / ("src/f" + std::to_string(i) + ".c")), CONVERTED) << i;
}

// A report that cannot be written ends the run: no further conversion starts, status 1, and every
// file is whole.
TEST(tree_hostile_test, closed_pipe_ends_the_run) {
    scratch_dir dir;
    for (int i = 0; i < 50; ++i)
        write_file(dir / ("src/f" + std::to_string(i) + ".c"), RAW);
    give_to_confined_user(dir.path());
    std::string program = confined_program(tree_binary());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    close(report[0]);
    pid_t run = fork();
    if (run == 0) {
        dup2(report[1], STDOUT_FILENO);
        close(report[1]);
        // As a shell starts it: a write to the closed pipe would end it by SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        gid_t user = confined_user();
        if (chdir(dir.path().c_str()) != 0 ||
            (geteuid() == 0 && (setgroups(1, &user) != 0 || setgid(user) != 0 || setuid(user) != 0)))
            _exit(CHILD_REFUSED);
        exec_program(program, {"--jobs", "2", "src"});
    }
    close(report[1]);
    int status = 0;
    waitpid(run, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    int converted = 0;
    for (int i = 0; i < 50; ++i) {
        std::string text = read_file(dir / ("src/f" + std::to_string(i) + ".c"));
        EXPECT_TRUE(text == RAW || text == CONVERTED) << i;
        converted += text == CONVERTED;
    }
    EXPECT_LT(converted, 50);
    EXPECT_EQ(dir.entries("src").size(), 50u);
}

// Opens the folders one inside the other from directory, making those missing for the confined
// user; gives the last one's descriptor, or -1.
int open_deep(const std::string& directory, const std::vector<std::string>& folders) {
    int at = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string& folder : folders) {
        if (at < 0)
            return -1;
        if (mkdirat(at, folder.c_str(), 0755) == 0 && geteuid() == 0 &&
            fchownat(at, folder.c_str(), confined_user(), confined_user(), AT_SYMLINK_NOFOLLOW) != 0) {
            close(at);
            return -1;
        }
        int next = openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        close(at);
        at = next;
    }
    return at;
}

// Removes the folder name inside the directory open as at, and all it holds, by descriptors.
void remove_deep(int at, const char* name) {
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        DIR* listing = fdopendir(fd);
        std::vector<std::string> entries;
        while (const dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                entries.push_back(entry->d_name);
        for (const std::string& entry : entries)
            if (unlinkat(fd, entry.c_str(), 0) != 0)
                remove_deep(fd, entry.c_str());
        closedir(listing);
    }
    unlinkat(at, name, AT_REMOVEDIR);
}

// A file more than 6,000 bytes below the folder named, past what the system takes as one path:
// it is found, named and converted, and so is a file in every folder on the way.
TEST(tree_hostile_test, deep_path_is_converted) {
    scratch_dir dir;
    std::vector<std::string> folders{"t"};
    for (int level = 0; level < 30; ++level)
        folders.push_back(std::string(199, static_cast<char>('a' + level % 26)));
    std::string path;
    std::string expected;
    for (size_t depth = 1; depth <= folders.size(); ++depth) {
        std::vector<std::string> above(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(depth));
        int at = open_deep(dir.path(), above);
        ASSERT_GE(at, 0) << depth;
        int file = openat(at, "a.c", O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, RAW.data(), RAW.size()), static_cast<ssize_t>(RAW.size()));
        close(file);
        if (geteuid() == 0) {
            ASSERT_EQ(fchownat(at, "a.c", confined_user(), confined_user(), 0), 0);
        }
        close(at);
        path += (depth > 1 ? "/" : "") + above.back();
        expected = "converted: " + path + "/a.c\n" + expected;
    }
    ASSERT_GT(path.size(), 6000u);
    run_options options = in_dir(dir.path());
    if (geteuid() == 0)
        options.prepare_child = [user = static_cast<gid_t>(confined_user())] {
            return setgroups(1, &user) == 0 && setgid(user) == 0 && setuid(user) == 0;
        };
    run_result result = run_program(confined_program(tree_binary()), {"--jobs", "1", "t"}, options);
    EXPECT_EQ(result.status, 0);
    std::set<std::string> lines;
    std::istringstream output(result.output);
    for (std::string line; std::getline(output, line);)
        lines.insert(line);
    std::set<std::string> wanted;
    std::istringstream expected_lines(expected + converted_summary(31, 0, 0));
    for (std::string line; std::getline(expected_lines, line);)
        wanted.insert(line);
    EXPECT_EQ(lines, wanted);
    int at = open_deep(dir.path(), folders);
    ASSERT_GE(at, 0);
    char bytes[64] = {};
    int file = openat(at, "a.c", O_RDONLY);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(read(file, bytes, sizeof bytes))), CONVERTED);
    close(file);
    close(at);
    int top = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    remove_deep(top, "t");
    close(top);
}

// A tree deeper than the folders the walk holds at once: those let go are opened again on the
// way back, and the files after the deep branch in each of them are still found.
TEST(tree_hostile_test, folders_let_go_are_opened_again) {
    scratch_dir dir;
    constexpr int DEPTH = 300;
    std::string path = "t";
    std::string expected;
    for (int level = 0; level < DEPTH; ++level) {
        write_file(dir / (path + "/z.c"), RAW);
        expected = "would change: " + path + "/z.c" + RAW_CHANGES + "\n" + expected;
        path += "/d";
    }
    // The deepest file is met first, then each level's own on the way back up.
    run_result result = run_tree_in(dir.path(), {"--check", "t"});
    EXPECT_EQ(result.output, expected + "quorbe-tree: 300 would change, 0 clean, 0 skipped, 0 not checked\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
