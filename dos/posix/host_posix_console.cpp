// Host primitives for POSIX systems: the console, its keys, and the signals that end the program.
#include "dos/host.h"
#include "dos/terminal_keys.h"
#include "host_posix_parts.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The console's modes before the program made them raw, and whether they need restoring.
termios saved_modes;
volatile sig_atomic_t console_changed = false;

// The work file that a signal removes, while it may be incomplete: a name in a directory.
int new_file_directory = AT_FDCWD;
char new_file_path[NEW_FILE_PATH_LIMIT];
volatile sig_atomic_t new_file_pending = false;

// Signals that end the program; each first puts the console back and removes an incomplete work file.
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

// Puts the console back and removes the incomplete work file, then ends the program by the same
// signal with its default action. Only async-signal-safe calls.
void end_by_signal(int number) {
    if (console_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    console_changed = false;
    if (new_file_pending)
        unlinkat(new_file_directory, new_file_path, 0);
    new_file_pending = false;
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
}

// The second half of an extended key, delivered by the next read_key.
int pending_scan_code = -1;

constexpr int ESCAPE = 27;
constexpr int EXTENDED_KEY = 0;

// A terminal sends the bytes of one key together; a lone Escape is followed by nothing this long.
constexpr int ESCAPE_WAIT_MS = 50;

// Reads one byte of standard input, waiting at most wait_ms (for ever when negative); -1 for none.
int next_byte(int wait_ms) {
    if (wait_ms >= 0) {
        pollfd ready = {STDIN_FILENO, POLLIN, 0};
        int result;
        do
            result = poll(&ready, 1, wait_ms);
        while (result < 0 && errno == EINTR);
        if (result <= 0)
            return -1;
    }
    unsigned char byte;
    ssize_t got;
    do
        got = read(STDIN_FILENO, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

}  // namespace

void catch_ending_signals() {
    for (int number : ENDING_SIGNALS) {
        struct sigaction action = {};
        struct sigaction previous = {};
        action.sa_handler = end_by_signal;
        sigfillset(&action.sa_mask);
        // One call each: a signal found ignored gets its old action straight back.
        if (sigaction(number, &action, &previous) == 0 && previous.sa_handler == SIG_IGN)
            sigaction(number, &previous, nullptr);
    }
}

void block_ending_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int number : ENDING_SIGNALS)
        sigaddset(&set, number);
    // The program's own thread alone: a writing thread blocks every signal itself.
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void note_new_file(int directory, const char* name) {
    new_file_directory = directory;
    std::strcpy(new_file_path, name);
    new_file_pending = true;
}

void host_keep_new_file(void) {
    new_file_pending = false;
}

void host_hold_ending_signals(bool hold) {
    block_ending_signals(hold);
}

bool host_is_char_device(host_file file) {
    struct stat status;
    return fstat(static_cast<int>(file), &status) == 0 && S_ISCHR(status.st_mode);
}

bool host_shows_utf8(host_file file) {
    // A terminal here is taken to be a UTF-8 one, as nearly all are; no setting is read.
    return isatty(static_cast<int>(file)) == 1;
}

int read_key(void) {
    if (pending_scan_code >= 0) {
        int scan_code = pending_scan_code;
        pending_scan_code = -1;
        return scan_code;
    }
    termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) != 0)
        return next_byte(-1);
    // Raw for the one read: no echo, no line editing, no signal keys; typed-ahead keys are kept.
    saved_modes = modes;
    console_changed = true;
    modes.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    modes.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    int key = -1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) {
        key = next_byte(-1);
        if (key == ESCAPE) {
            int scan_code = read_escape_sequence(next_byte, ESCAPE_WAIT_MS);
            if (scan_code >= 0) {
                pending_scan_code = scan_code;
                key = EXTENDED_KEY;
            }
        }
    }
    host_restore_console();
    return key;
}

void host_restore_console(void) {
    if (console_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    console_changed = false;
}

void host_exit(int status) {
    _exit(status);
}

host_file host_standard_output() {
    return STDOUT_FILENO;
}

host_file host_standard_error() {
    return STDERR_FILENO;
}

host_file host_standard_input() {
    return STDIN_FILENO;
}
