// The prompt at a real terminal: raw reads, escape sequences and the terminal left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.h"

namespace {

using namespace std::chrono_literals;

const std::string PROMPT = "(Y)es (N)o  ";

// The control characters of a terminal as `stty sane` leaves it.
void set_ordinary_control_characters(termios& modes) {
    const std::pair<int, cc_t> characters[] = {{VINTR, 0x03},    {VQUIT, 0x1c},   {VERASE, 0x7f}, {VKILL, 0x15},
                                               {VEOF, 0x04},     {VSTART, 0x11},  {VSTOP, 0x13},  {VSUSP, 0x1a},
                                               {VREPRINT, 0x12}, {VWERASE, 0x17}, {VLNEXT, 0x16}, {VDISCARD, 0x0f},
                                               {VMIN, 1},        {VTIME, 0}};
    for (const auto& [index, character] : characters)
        modes.c_cc[index] = character;
}

// The program started on a pseudo-terminal of its own, in the ordinary cooked mode of a terminal
// (signal keys, flow control and their control characters on), with output left as written.
class terminal_test : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "READ.ME", "\tx\n");
        termios modes{};
        cfmakeraw(&modes);
        modes.c_iflag |= BRKINT | ICRNL | IXON | IMAXBEL;
        modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
        set_ordinary_control_characters(modes);
        cfsetispeed(&modes, B38400);
        cfsetospeed(&modes, B38400);
        ASSERT_EQ(openpty(&master, &slave, nullptr, &modes, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        child = fork();
        if (child == 0) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            dup2(slave, STDERR_FILENO);
            close(master);
            close(slave);
            if (chdir(dir.path().c_str()) != 0)
                _exit(127);
            if (ignored_signal != 0)
                signal(ignored_signal, SIG_IGN);
            exec_program(program, arguments);
        }
    }

    void TearDown() override {
        if (child > 0 && !exited) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(master);
        close(slave);
    }

    // Adds what the program writes within a short wait to the output.
    void read_some() {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 20) > 0) {
            char chunk[256];
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got > 0)
                output.append(chunk, static_cast<size_t>(got));
        }
    }

    // Reads what the program writes until the output holds text, or two seconds pass.
    bool wait_for_output(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            read_some();
        }
        return true;
    }

    // Waits until the program's read has put the terminal in raw mode.
    bool wait_for_raw_mode() {
        for (int tries = 0; tries < 200; ++tries) {
            termios modes;
            if (tcgetattr(slave, &modes) == 0 && (modes.c_lflag & (ECHO | ICANON)) == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Sends keys once the program waits for them, and waits for the BEL that answers them.
    void press(const std::string& keys, int bells) {
        ASSERT_TRUE(wait_for_raw_mode());
        size_t before_count = count_bells();
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (count_bells() < before_count + bells && std::chrono::steady_clock::now() < deadline)
            read_some();
        ASSERT_EQ(count_bells(), before_count + bells) << "output so far: " << output;
    }

    size_t count_bells() const { return static_cast<size_t>(std::count(output.begin(), output.end(), '\a')); }

    // Waits for the program to end and gives its status, or minus the signal that ended it.
    int finish() {
        int status = 0;
        for (int tries = 0; tries < 200; ++tries) {
            if (waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                for (int rest = 0; rest < 5; ++rest)
                    read_some();
                return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -2000;
    }

    // Tells whether the terminal's modes are those it had before the run.
    void expect_modes_restored() {
        termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    }

    std::string program = quorbe_binary();          // the program run, set before SetUp
    std::vector<std::string> arguments{"READ.ME"};  // the program's, set before SetUp
    int ignored_signal = 0;                         // a signal ignored when the program starts
    scratch_dir dir;
    int master = -1;
    int slave = -1;
    pid_t child = -1;
    bool exited = false;
    termios before{};
    std::string output;
};

TEST_F(terminal_test, prompt_comes_before_any_key) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    press("y", 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(output.find(PROMPT + "\aYes\r\nConverting tabs to spaces in READ.ME ...\r\n"), std::string::npos)
        << output;
    EXPECT_EQ(read_file(dir / "READ.ME"), "        x\r\n");
    expect_modes_restored();
}

TEST_F(terminal_test, other_keys_only_beep_and_are_not_echoed) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    press("x", 1);
    press("\x03", 1);      // Ctrl-C is a key like any other
    press("\r", 1);        // and so is Enter
    press("\x1b[A", 2);    // an arrow is an extended key: 0, then its scan code
    press("\x1b[15~", 2);  // F5
    press("\x1bOP", 2);    // F1
    press("n", 0);
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(output.substr(output.find(PROMPT)), PROMPT + std::string(10, '\a') + "No\r\n\r\nQuorbe aborted\r\n\a");
    EXPECT_EQ(read_file(dir / "READ.ME"), "\tx\n");
    expect_modes_restored();
}

TEST_F(terminal_test, lone_escape_aborts) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    press("\x1b", 0);
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(output.substr(output.find(PROMPT)), PROMPT + "\a\r\nQuorbe aborted\r\n\a");
    EXPECT_EQ(read_file(dir / "READ.ME"), "\tx\n");
    expect_modes_restored();
}

TEST_F(terminal_test, unknown_sequence_is_not_escape) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    press("\x1b[99;9q", 2);
    press("\x1bx", 2);  // Alt and a letter
    press("Y", 0);
    EXPECT_EQ(finish(), 0);
    expect_modes_restored();
}

// Each cursor or function key is an extended key: two BELs, for the 0 and the scan code, and the
// prompt goes on waiting for an answer.
struct key_case {
    const char* name;
    std::string sequence;
};

void PrintTo(const key_case& row, std::ostream* out) {
    *out << row.name;
}

class terminal_key_test : public terminal_test, public testing::WithParamInterface<key_case> {};

TEST_P(terminal_key_test, beeps_twice_and_waits) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    press(GetParam().sequence, 2);
    press("y", 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(output.substr(output.find(PROMPT)), PROMPT + "\a\a\aYes\r\nConverting tabs to spaces in READ.ME ...\r\n");
    expect_modes_restored();
}

INSTANTIATE_TEST_SUITE_P(
    keys, terminal_key_test,
    testing::Values(key_case{"up", "\x1b[A"}, key_case{"down", "\x1b[B"}, key_case{"right", "\x1b[C"},
                    key_case{"left", "\x1b[D"}, key_case{"up_application_mode", "\x1bOA"},
                    key_case{"keypad_5", "\x1b[E"}, key_case{"home", "\x1b[H"}, key_case{"home_numbered", "\x1b[1~"},
                    key_case{"home_rxvt", "\x1b[7~"}, key_case{"end", "\x1b[F"}, key_case{"end_numbered", "\x1b[4~"},
                    key_case{"end_rxvt", "\x1b[8~"}, key_case{"end_application_mode", "\x1bOF"},
                    key_case{"insert", "\x1b[2~"}, key_case{"delete", "\x1b[3~"}, key_case{"page_up", "\x1b[5~"},
                    key_case{"page_down", "\x1b[6~"}, key_case{"f1", "\x1bOP"}, key_case{"f2", "\x1bOQ"},
                    key_case{"f3", "\x1bOR"}, key_case{"f4", "\x1bOS"}, key_case{"f1_numbered", "\x1b[11~"},
                    key_case{"f4_numbered", "\x1b[14~"}, key_case{"f5", "\x1b[15~"}, key_case{"f6", "\x1b[17~"},
                    key_case{"f7", "\x1b[18~"}, key_case{"f8", "\x1b[19~"}, key_case{"f9", "\x1b[20~"},
                    key_case{"f10", "\x1b[21~"}, key_case{"f11", "\x1b[23~"}, key_case{"f12", "\x1b[24~"},
                    key_case{"f1_linux_console", "\x1b[[A"}, key_case{"f5_linux_console", "\x1b[[E"},
                    key_case{"shift_tab", "\x1b[Z"}, key_case{"ctrl_up", "\x1b[1;5A"},
                    key_case{"shift_f5", "\x1b[15;2~"}, key_case{"alt_bracket", "\x1b["},
                    key_case{"number_past_any_key", "\x1b[99999999999~"}),
    row_name());

// The keys a terminal turns into signals, flow control or line editing are only keys at the
// prompt: each beeps once, and the output goes on.
class control_key_test : public terminal_key_test {};

TEST_P(control_key_test, beeps_once_and_waits) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    press(GetParam().sequence, 1);
    press("y", 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(output.substr(output.find(PROMPT)), PROMPT + "\a\aYes\r\nConverting tabs to spaces in READ.ME ...\r\n");
    EXPECT_EQ(read_file(dir / "READ.ME"), "        x\r\n");
    expect_modes_restored();
}

INSTANTIATE_TEST_SUITE_P(keys, control_key_test,
                         testing::Values(key_case{"ctrl_c", "\x03"}, key_case{"ctrl_backslash", "\x1c"},
                                         key_case{"ctrl_z", "\x1a"}, key_case{"ctrl_s", "\x13"},
                                         key_case{"ctrl_q", "\x11"}, key_case{"ctrl_d", "\x04"},
                                         key_case{"ctrl_v", "\x16"}, key_case{"ctrl_o", "\x0f"},
                                         key_case{"ctrl_u", "\x15"}, key_case{"erase", "\x7f"}),
                         row_name());

// A signal that the program's parent ignores stays ignored at the prompt, as under nohup.
class terminal_ignored_signal_test : public terminal_test, public testing::WithParamInterface<int> {
protected:
    terminal_ignored_signal_test() { ignored_signal = GetParam(); }
};

TEST_P(terminal_ignored_signal_test, does_not_end_the_prompt) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    ASSERT_TRUE(wait_for_raw_mode());
    ASSERT_EQ(kill(child, GetParam()), 0);
    press("y", 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(dir / "READ.ME"), "        x\r\n");
    expect_modes_restored();
}

INSTANTIATE_TEST_SUITE_P(signals, terminal_ignored_signal_test, testing::Values(SIGHUP, SIGINT),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// At a terminal the progress line is shown at once, before the conversion has written anything.
class terminal_progress_test : public terminal_test {
protected:
    terminal_progress_test() {
        program = faulty_binary();
        arguments = {"stop-write", "READ.ME"};
    }
};

TEST_F(terminal_progress_test, is_shown_before_the_conversion_ends) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    press("y", 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "stopped at its first write";
    EXPECT_TRUE(wait_for_output("Converting tabs to spaces in READ.ME ...\r\n")) << output;
    ASSERT_EQ(kill(child, SIGCONT), 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(dir / "READ.ME"), "        x\r\n");
}

// At a terminal the banner's shading shows as UTF-8; everything else is as through a pipe.
class terminal_banner_test : public terminal_test {
protected:
    terminal_banner_test() { arguments = {}; }
};

TEST_F(terminal_banner_test, shading_is_shown_in_utf8) {
    EXPECT_EQ(finish(), 1);
    std::string shaded = BANNER;
    const std::pair<std::string, std::string> glyphs[] = {
        {"\xB0", "\u2591"}, {"\xB1", "\u2592"}, {"\xB2", "\u2593"}, {"\xDB", "\u2588"}};
    for (const auto& [code, glyph] : glyphs)
        for (size_t at; (at = shaded.find(code)) != std::string::npos;)
            shaded.replace(at, 1, glyph);
    EXPECT_EQ(output, shaded + "Oops!  usage:  QUORBE  Myfile.TXT\r\n\a");
    EXPECT_NE(output.find("\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88 Quorbe 2.3 "), std::string::npos);
}

// A signal at the prompt puts the terminal back, then ends the program as that signal does.
class terminal_signal_test : public terminal_test, public testing::WithParamInterface<int> {};

TEST_P(terminal_signal_test, restores_the_terminal_and_ends_by_the_signal) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    ASSERT_TRUE(wait_for_raw_mode());
    ASSERT_EQ(kill(child, GetParam()), 0);
    EXPECT_EQ(finish(), -GetParam());
    expect_modes_restored();
    EXPECT_EQ(read_file(dir / "READ.ME"), "\tx\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"READ.ME"});
}

INSTANTIATE_TEST_SUITE_P(signals, terminal_signal_test, testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGINT),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
