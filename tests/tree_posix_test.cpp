// quorbe-tree on POSIX: links, second names and FIFOs in the walk, and the progress line at a
// terminal only.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.h"

namespace {

const std::string RAW = "int\tx;  \n";
const std::string CONVERTED = "int     x;\r\n";

// What ends a line of quorbe-tree's report here.
const std::string EOL = "\n";

// A tree whose one extra entry, made by make in src, the walk passes over for a reason.
struct posix_skip_case {
    const char* name;
    std::function<bool(const std::string& src)> make;
    const char* entry;
    std::string reason;
};

const posix_skip_case POSIX_SKIP_CASES[] = {
    {"symbolic_link", [](const std::string& src) { return symlink("a.c", (src + "/link.c").c_str()) == 0; }, "link.c",
     "a symbolic link"},
    {"link_to_a_directory", [](const std::string& src) { return symlink(".", (src + "/up").c_str()) == 0; }, "up",
     "a symbolic link"},
    {"dangling_link", [](const std::string& src) { return symlink("gone.c", (src + "/dangling.c").c_str()) == 0; },
     "dangling.c", "a symbolic link"},
    {"fifo", [](const std::string& src) { return mkfifo((src + "/pipe.c").c_str(), 0644) == 0; }, "pipe.c",
     "not a regular file"},
};

void PrintTo(const posix_skip_case& row, std::ostream* out) {
    *out << row.name;
}

class tree_posix_skip_test : public scratch_test<posix_skip_case> {};

TEST_P(tree_posix_skip_test, names_the_entry_and_converts_the_rest) {
    const posix_skip_case& row = GetParam();
    write_file(dir / "src/a.c", RAW);
    ASSERT_TRUE(row.make(dir / "src"));
    run_result result = run_tree_in(dir.path(), {"src"});
    EXPECT_EQ(result.output, "skipped: src/" + std::string(row.entry) + " (" + row.reason + ")" + EOL +
                                 "converted: src/a.c" + EOL +
                                 "quorbe-tree: 1 converted, 0 clean, 1 skipped, 0 not converted" + EOL);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "src/a.c"), CONVERTED);
    EXPECT_EQ(dir.entries("src"), (std::vector<std::string>{"a.c", row.entry}));
}

INSTANTIATE_TEST_SUITE_P(kinds, tree_posix_skip_test, testing::ValuesIn(POSIX_SKIP_CASES), row_name());

// A file and a link to it, named and met in the walk at once with many jobs: one conversion, and
// no work file left behind, every time.
TEST(tree_posix_test, file_and_its_link_in_one_run_leave_nothing) {
    scratch_dir dir;
    for (int round = 0; round < 20; ++round) {
        write_file(dir / "src/a.c", RAW);
        unlink((dir / "src/link.c").c_str());
        ASSERT_EQ(symlink("a.c", (dir / "src/link.c").c_str()), 0);
        run_result result = run_tree_in(dir.path(), {"--jobs", "8", "src/link.c", "src/a.c", "src"});
        ASSERT_EQ(result.status, 0) << result.output;
        ASSERT_EQ(read_file(dir / "src/a.c"), CONVERTED);
        ASSERT_EQ(dir.entries("src"), (std::vector<std::string>{"a.c", "link.c"}));
    }
}

// A named link is followed by quorbe's rules: to the text it leads to, but never to an executable.
TEST(tree_posix_test, named_link_is_taken_as_quorbe_takes_it) {
    scratch_dir dir;
    write_file(dir / "a.c", RAW);
    write_file(dir / "tool.exe", RAW);
    ASSERT_EQ(symlink("a.c", (dir / "to_text.c").c_str()), 0);
    ASSERT_EQ(symlink("tool.exe", (dir / "to_tool.c").c_str()), 0);
    run_result result = run_tree_in(dir.path(), {"--jobs", "1", "to_text.c", "to_tool.c"});
    EXPECT_EQ(result.output,
              "converted: to_text.c" + EOL +
                  "not converted: to_tool.c: Oops!  Quorbe cannot be used on EXE COM or OBJ files such as "
                  "to_tool.c" +
                  EOL + "quorbe-tree: 1 converted, 0 clean, 0 skipped, 1 not converted" + EOL);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "a.c"), CONVERTED);
    EXPECT_EQ(read_file(dir / "tool.exe"), RAW);
}

// Runs quorbe-tree (or program, a build of it) on a pseudo-terminal in directory; gives all it
// wrote and its status.
int run_at_terminal(const std::string& directory, const std::vector<std::string>& arguments, std::string& output,
                    const std::string& program = tree_binary()) {
    termios modes{};
    cfmakeraw(&modes);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, &modes, nullptr) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        setsid();
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(master);
        close(slave);
        if (chdir(directory.c_str()) != 0)
            _exit(CHILD_REFUSED);
        exec_program(program, arguments);
    }
    close(slave);
    char bytes[4096];
    for (;;) {
        ssize_t got = read(master, bytes, sizeof bytes);
        if (got <= 0)
            break;
        output.append(bytes, static_cast<size_t>(got));
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// At a terminal the progress line is drawn and then taken away; the lines and summary stay.
TEST(tree_posix_test, progress_line_only_at_a_terminal) {
    scratch_dir dir;
    write_file(dir / "src/a.c", RAW);
    std::string output;
    ASSERT_EQ(run_at_terminal(dir.path(), {"src"}, output), 0);
    const std::string summary = "quorbe-tree: 1 converted, 0 clean, 0 skipped, 0 not converted" + EOL;
    EXPECT_NE(output.find(" of 1 files, "), std::string::npos) << output;
    EXPECT_NE(output.find("files/s"), std::string::npos) << output;
    ASSERT_GE(output.size(), summary.size());
    EXPECT_EQ(output.substr(output.size() - summary.size()), summary);
    // Taken away: the last one drawn has blanks written over it and the cursor put back.
    size_t last = output.rfind("files/s") + std::string("files/s").size();
    size_t blanks = output.find_first_not_of(' ', last + 1);
    ASSERT_NE(blanks, std::string::npos);
    EXPECT_EQ(output.substr(last, 1) + output.substr(blanks, 1), "\r\r");
    EXPECT_GT(blanks, last + 1);
    EXPECT_NE(output.find("converted: src/a.c" + EOL), std::string::npos);

    write_file(dir / "src/a.c", RAW);
    run_result piped = run_tree_in(dir.path(), {"src"});
    EXPECT_EQ(piped.output, "converted: src/a.c" + EOL + summary);
}

// One drawing of the progress line: what it said, and the blanks that took it away after it.
struct progress_drawing {
    size_t done = 0;
    size_t taken = 0;
    unsigned long long rate = 0;
    size_t width = 0;
    size_t blanks = 0;  // 0 when it was never taken away
};

// Gives every progress line drawn in a terminal's output, in order.
std::vector<progress_drawing> drawings_in(const std::string& output) {
    static const std::regex DRAWN("\\r(([0-9]+) of ([0-9]+) files, ([0-9]+) files/s)(\\r( *)\\r)?");
    std::vector<progress_drawing> drawn;
    for (std::sregex_iterator at(output.begin(), output.end(), DRAWN), end; at != end; ++at) {
        const std::smatch& found = *at;
        drawn.push_back({std::stoul(found[2]), std::stoul(found[3]), std::stoull(found[4]),
                         static_cast<size_t>(found[1].length()), static_cast<size_t>(found[6].length())});
    }
    return drawn;
}

constexpr int PROGRESS_FILES = 40;

// Each progress line is taken away by as many blanks as it had characters, before the next line
// of the report; its rate counts the files done, none before the first is; and the walk of a
// --check draws it too. The clock steps on past the line's interval at each look, so that every
// chance to draw it is taken.
TEST(tree_posix_test, progress_line_is_drawn_and_taken_away_exactly) {
    scratch_dir dir;
    for (int i = 0; i < PROGRESS_FILES; ++i)
        write_file(dir / ("src/f" + std::to_string(i) + ".c"), RAW);
    write_file(dir / "src/ro.c", RAW);
    ASSERT_EQ(chmod((dir / "src/ro.c").c_str(), 0444), 0);
    for (const char* mode : {"--check", "--jobs=1"}) {
        SCOPED_TRACE(mode);
        std::string output;
        run_at_terminal(dir.path(), {"fault:clock-steps", "--no-git", mode, "src"}, output, faulty_tree_binary());
        std::vector<progress_drawing> drawn = drawings_in(output);
        ASSERT_GE(drawn.size(), static_cast<size_t>(PROGRESS_FILES)) << "one for each file at least";
        for (const progress_drawing& drawing : drawn) {
            EXPECT_EQ(drawing.blanks, drawing.width) << drawing.done << " of " << drawing.taken;
            if (drawing.done == 0) {
                EXPECT_EQ(drawing.rate, 0u) << "of " << drawing.taken;
            }
        }
        // The last drawing comes once every file is done, the read-only one among them.
        EXPECT_EQ(drawn.back().done, drawn.back().taken);
        EXPECT_EQ(output.find("files/s" + EOL), std::string::npos) << "no line printed onto the progress line";
        EXPECT_EQ(output.find("files/squorbe-tree"), std::string::npos);
        write_file(dir / "src/f0.c", RAW);
    }
}

}  // namespace
