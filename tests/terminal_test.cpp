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

// The program started on a pseudo-terminal of its own, in cooked mode with output left as written.
class terminal_test : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "READ.ME", "\tx\n");
        termios modes{};
        cfmakeraw(&modes);
        modes.c_iflag |= ICRNL | IXON;
        modes.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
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
            std::string program = quorbe_binary();
            execl(program.c_str(), program.c_str(), "READ.ME", static_cast<char*>(nullptr));
            _exit(127);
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

    size_t count_bells() const {
        return static_cast<size_t>(std::count(output.begin(), output.end(), '\a'));
    }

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
    EXPECT_NE(output.find(PROMPT + "\aYes\r\nConverting tabs to spaces in READ.ME ...\r\n"), std::string::npos) << output;
    EXPECT_EQ(read_file(dir / "READ.ME"), "        x\r\n");
    expect_modes_restored();
}

TEST_F(terminal_test, other_keys_only_beep_and_are_not_echoed) {
    ASSERT_TRUE(wait_for_output(PROMPT + "\a"));
    press("x", 1);
    press("\x03", 1);   // Ctrl-C is a key like any other
    press("\r", 1);     // and so is Enter
    press("\x1b[A", 2);  // an arrow is an extended key: 0, then its scan code
    press("\x1b[15~", 2);  // F5
    press("\x1bOP", 2);    // F1
    press("n", 0);
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(output.substr(output.find(PROMPT)),
              PROMPT + std::string(10, '\a') + "No\r\n\r\nQuorbe aborted\r\n\a");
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
