// Host primitives for POSIX systems (Linux and the like).
#include "host.h"
#include "terminal_keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A POSIX host counts as a DOS of this major version.
constexpr int POSIX_DOS_VERSION = 3;

// The permission bits a work file may take over from its model when it is created.
constexpr mode_t READ_WRITE_BITS = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// The permission bits the converted file carries over; set-ID and sticky bits are not among them.
constexpr mode_t PERMISSION_BITS = S_IRWXU | S_IRWXG | S_IRWXO;

// Symbolic links followed from one name before it counts as a loop.
constexpr int LINK_LIMIT = 40;

// "No owner or group change" for fchown.
constexpr uid_t SAME_OWNER = static_cast<uid_t>(-1);

constexpr const char* NULL_DEVICE = "/dev/null";

// Gives the directory part of path (up to its last slash): "." when it has none.
std::string parent_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string(".")
         : slash == path    ? std::string("/")
                            : std::string(path, slash);
}

// Asks for the descriptor's file to be put on stable storage, again when a signal interrupts;
// gives the result of fsync.
int sync_descriptor(int fd) {
    int result;
    do
        result = fsync(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

// Tells whether the directory part of path (up to its last slash) is an existing directory.
bool parent_is_directory(const char* path) {
    struct stat status;
    return stat(parent_of(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The console's modes before the program made them raw, and whether they need restoring.
termios saved_modes;
volatile sig_atomic_t console_changed = false;

// Signals that end the program while the console is raw; each first puts the console back.
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr size_t ENDING_SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];
struct sigaction previous_actions[ENDING_SIGNAL_COUNT];

// Puts the console back, then ends the program by the same signal with its default action.
void end_by_signal(int number) {
    if (console_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    console_changed = false;
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
}

// While the console is raw, the ending signals restore it first; a signal ignored stays ignored.
void catch_ending_signals() {
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        struct sigaction action {};
        action.sa_handler = end_by_signal;
        sigfillset(&action.sa_mask);
        sigaction(ENDING_SIGNALS[i], &action, &previous_actions[i]);
        if (previous_actions[i].sa_handler == SIG_IGN)
            sigaction(ENDING_SIGNALS[i], &previous_actions[i], nullptr);
    }
}

// Gives the ending signals back the actions they had.
void release_ending_signals() {
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        sigaction(ENDING_SIGNALS[i], &previous_actions[i], nullptr);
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

void host_start(void) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, as the lower ones are open by now.
        int opened = open(NULL_DEVICE, (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened != fd)
            _exit(1);
    }
}

int os_major_version(void) {
    return POSIX_DOS_VERSION;
}

host_file host_open_read(const char* path) {
    // Only a regular file is opened: a device or a FIFO is never touched, not even by the open.
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return NO_HOST_FILE;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NO_HOST_FILE;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return NO_HOST_FILE;
    }
    return fd;
}

host_file host_create_new(const char* path, host_file model, bool* taken) {
    *taken = false;
    struct stat status;
    if (fstat(static_cast<int>(model), &status) != 0)
        return NO_HOST_FILE;
    // O_EXCL never follows a symbolic link and never opens a file that appeared after the probe.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, status.st_mode & READ_WRITE_BITS);
    if (fd < 0) {
        *taken = errno == EEXIST;
        return NO_HOST_FILE;
    }
    return fd;
}

long host_read(host_file file, unsigned char* buffer, size_t size) {
    ssize_t got;
    do
        got = read(static_cast<int>(file), buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

long host_read_start(host_file file, unsigned char* buffer, size_t size) {
    ssize_t got;
    do
        got = pread(static_cast<int>(file), buffer, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

bool host_file_facts_of(host_file file, host_file_facts* facts) {
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0)
        return false;
    *facts = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
              static_cast<uint32_t>(status.st_uid), static_cast<uint32_t>(status.st_gid),
              static_cast<uint32_t>(status.st_mode)};
    return true;
}

bool host_take_facts(host_file file, const host_file_facts* facts) {
    int fd = static_cast<int>(file);
    // Only root may give a file away; anyone may give it one of their own groups.
    if (fchown(fd, static_cast<uid_t>(facts->owner), static_cast<gid_t>(facts->group)) != 0)
        (void)!fchown(fd, SAME_OWNER, static_cast<gid_t>(facts->group));
    return fchmod(fd, static_cast<mode_t>(facts->permissions) & PERMISSION_BITS) == 0;
}

bool host_write(host_file file, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        ssize_t put = write(static_cast<int>(file), bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool host_sync(host_file file) {
    return sync_descriptor(static_cast<int>(file)) == 0;
}

bool host_close(host_file file) {
    // On Linux the descriptor is gone even when close is interrupted.
    return close(static_cast<int>(file)) == 0 || errno == EINTR;
}

bool host_remove(const char* path) {
    return unlink(path) == 0;
}

bool host_names_file(const char* path, const host_file_facts* facts) {
    struct stat status;
    return lstat(path, &status) == 0 && S_ISREG(status.st_mode) &&
           static_cast<uint64_t>(status.st_dev) == facts->volume &&
           static_cast<uint64_t>(status.st_ino) == facts->index;
}

bool host_replace(const char* from, const char* to) {
    return rename(from, to) == 0;
}

bool host_sync_directory_of(const char* path) {
    int fd = open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // EINVAL: a file system that has nothing to sync for a directory.
    bool synced = sync_descriptor(fd) == 0 || errno == EINVAL;
    return close(fd) == 0 && synced;
}

name_probe host_probe(const char* path) {
    struct stat status;
    if (lstat(path, &status) == 0)
        return name_probe::exists;
    // DOS tells a missing file from a missing directory; POSIX says ENOENT for both.
    if (errno == ENOENT && parent_is_directory(path))
        return name_probe::absent;
    return name_probe::unusable;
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
    catch_ending_signals();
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
    release_ending_signals();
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

std::string host_directory_prefix(const char* path) {
    // Every character but the slash is part of a name here: backslashes, colons, leading blanks.
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string("./") : std::string(path, slash + 1);
}

std::string host_link_target(const char* path) {
    std::string target = path;
    for (int hops = 0; hops < LINK_LIMIT; ++hops) {
        struct stat status;
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        std::string link(static_cast<size_t>(status.st_size) + 1, '\0');
        ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size())
            break;
        link.resize(static_cast<size_t>(length));
        // A relative link is read from the directory that holds it.
        const char* slash = std::strrchr(target.c_str(), '/');
        target = link[0] == '/' || slash == nullptr ? link : target.substr(0, slash + 1 - target.c_str()) + link;
    }
    return target;
}

std::vector<std::string> host_arguments(int argc, char** argv) {
    // The shell has already split the command line into words.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
