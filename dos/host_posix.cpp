// Host primitives for POSIX systems (Linux and the like).
#include "host.h"
#include "terminal_keys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A POSIX host counts as a DOS of this major version.
constexpr int POSIX_DOS_VERSION = 3;

// A work file starts private: only its owner may read and write it until it takes the input's facts.
constexpr mode_t PRIVATE_BITS = S_IRUSR | S_IWUSR;

// The write bits of any class of user.
constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

// The permission bits the converted file carries over; set-ID and sticky bits are not among them.
constexpr mode_t PERMISSION_BITS = S_IRWXU | S_IRWXG | S_IRWXO;

// Symbolic links followed from one name before it counts as a loop.
constexpr int LINK_LIMIT = 40;

constexpr uid_t ROOT = 0;

// The extended attribute that holds a file's access list.
constexpr const char* ACCESS_LIST = "system.posix_acl_access";

// The name spaces of extended attributes carried over: the user's own, and two more for root.
constexpr const char* USER_ATTRIBUTES = "user.";
constexpr const char* ROOT_ATTRIBUTES[] = {"security.", "trusted."};

// The largest extended attribute value, and the longest list of names, Linux hands over.
constexpr size_t ATTRIBUTE_LIMIT = 65536;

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

// The work file that a signal removes, while it may be incomplete.
char new_file_path[2 * PATH_MAX];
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
        unlink(new_file_path);
    new_file_pending = false;
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
}

// The ending signals run end_by_signal; a signal ignored when the program started stays ignored.
void catch_ending_signals() {
    for (int number : ENDING_SIGNALS) {
        struct sigaction action {}, previous {};
        action.sa_handler = end_by_signal;
        sigfillset(&action.sa_mask);
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(number, &action, nullptr);
    }
}

// Blocks the ending signals, or lets them through again.
void block_ending_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int number : ENDING_SIGNALS)
        sigaddset(&set, number);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Gives the time in nanoseconds.
int64_t nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Gives the facts of what stat or lstat told.
host_file_facts facts_of(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
            static_cast<uint32_t>(status.st_uid), static_cast<uint32_t>(status.st_gid),
            static_cast<uint32_t>(status.st_mode), static_cast<uint64_t>(status.st_size),
            nanoseconds(status.st_mtim), nanoseconds(status.st_ctim), S_ISREG(status.st_mode)};
}

// One extended attribute's value, read and written whole.
unsigned char attribute_value[ATTRIBUTE_LIMIT];

// Tells whether a failed call on an extended attribute means that the file has none of that name
// or that its file system keeps none.
bool no_such_attribute(int error) {
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

// Gives file to exactly the access list of model: a copy of it, or none when model has none
// (a list inherited from the directory is removed). False when that cannot be done.
bool carry_access_list(int model, int file) {
    ssize_t length = fgetxattr(model, ACCESS_LIST, attribute_value, sizeof attribute_value);
    if (length >= 0)
        return fsetxattr(file, ACCESS_LIST, attribute_value, static_cast<size_t>(length), 0) == 0;
    if (!no_such_attribute(errno))
        return false;
    return fremovexattr(file, ACCESS_LIST) == 0 || no_such_attribute(errno);
}

// Tells whether an extended attribute of this name goes over to the converted file.
bool is_carried_attribute(const char* name) {
    if (std::strncmp(name, USER_ATTRIBUTES, std::strlen(USER_ATTRIBUTES)) == 0)
        return true;
    if (geteuid() != ROOT)
        return false;
    for (const char* space : ROOT_ATTRIBUTES)
        if (std::strncmp(name, space, std::strlen(space)) == 0)
            return true;
    return false;
}

// Copies model's extended attributes that the user may set, passing over those that the file
// system refuses.
void carry_extended_attributes(int model, int file) {
    static char names[ATTRIBUTE_LIMIT];
    ssize_t length = flistxattr(model, names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char* name = names + at;
        if (!is_carried_attribute(name))
            continue;
        ssize_t size = fgetxattr(model, name, attribute_value, sizeof attribute_value);
        if (size >= 0)
            (void)fsetxattr(file, name, attribute_value, static_cast<size_t>(size), 0);
    }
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
    // A reader of standard output that goes away costs only the messages it would have read.
    signal(SIGPIPE, SIG_IGN);
    catch_ending_signals();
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
    // Only a regular file is opened: a device or a FIFO is never touched, not even by the open,
    // and one put in its place meanwhile is refused before anything is read from it.
    struct stat status;
    if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return NO_HOST_FILE;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NO_HOST_FILE;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return NO_HOST_FILE;
    }
    return fd;
}

host_file host_create_new(const char* path, bool* taken) {
    *taken = false;
    if (std::strlen(path) >= sizeof new_file_path)
        return NO_HOST_FILE;
    // No signal comes between the creation and the note of what to remove.
    block_ending_signals(true);
    // O_EXCL never follows a symbolic link and never opens a file that appeared after the probe.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, PRIVATE_BITS);
    int error = errno;
    if (fd >= 0) {
        std::strcpy(new_file_path, path);
        new_file_pending = true;
    }
    block_ending_signals(false);
    if (fd < 0) {
        *taken = error == EEXIST;
        return NO_HOST_FILE;
    }
    return fd;
}

void host_keep_new_file(void) {
    new_file_pending = false;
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
    *facts = facts_of(status);
    return true;
}

bool host_name_facts(const char* path, host_file_facts* facts) {
    struct stat status;
    if (lstat(path, &status) != 0)
        return false;
    *facts = facts_of(status);
    return true;
}

carried host_take_facts(host_file file, host_file model, const host_file_facts* facts) {
    int fd = static_cast<int>(file);
    struct stat status;
    if (fstat(fd, &status) != 0)
        return carried::failed;
    uid_t owner = static_cast<uid_t>(facts->owner);
    gid_t group = static_cast<gid_t>(facts->group);
    if ((status.st_uid != owner || status.st_gid != group) && fchown(fd, owner, group) != 0)
        return carried::not_owner;
    // The access list first: the permission bits then set its mask to the input's group bits.
    if (!carry_access_list(static_cast<int>(model), fd) ||
        fchmod(fd, static_cast<mode_t>(facts->permissions) & PERMISSION_BITS) != 0)
        return carried::failed;
    carry_extended_attributes(static_cast<int>(model), fd);
    return carried::all;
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

bool host_may_write(const char* path) {
    // Root may write any file: for root, a file that grants no one write access counts as read-only.
    if (geteuid() != ROOT)
        return access(path, W_OK) == 0;
    struct stat status;
    return stat(path, &status) == 0 && (status.st_mode & WRITE_BITS) != 0;
}

exchange_result host_exchange(const char* first, const char* second) {
    if (renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0)
        return exchange_result::exchanged;
    return errno == EINVAL || errno == ENOSYS ? exchange_result::unsupported : exchange_result::failed;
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

std::string host_directory_prefix(const char* path) {
    // Every character but the slash is part of a name here: backslashes, colons, leading blanks.
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string("./") : std::string(path, slash + 1);
}

std::string host_link_target(const char* path) {
    std::string target = path;
    uid_t link_owners[LINK_LIMIT];
    int hops = 0;
    for (; hops < LINK_LIMIT; ++hops) {
        struct stat status;
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        link_owners[hops] = status.st_uid;
        std::string link(static_cast<size_t>(status.st_size) + 1, '\0');
        ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size())
            break;
        link.resize(static_cast<size_t>(length));
        // A relative link is read from the directory that holds it.
        const char* slash = std::strrchr(target.c_str(), '/');
        target = link[0] == '/' || slash == nullptr ? link : target.substr(0, slash + 1 - target.c_str()) + link;
    }
    // A link is followed only when it is the user's own or that of the file's owner, so that a
    // link planted by someone else never leads the program to a file of theirs choosing.
    struct stat status;
    if (hops == 0 || lstat(target.c_str(), &status) != 0)
        return target;
    for (int hop = 0; hop < hops; ++hop)
        if (link_owners[hop] != geteuid() && link_owners[hop] != status.st_uid)
            return "";
    return target;
}

std::vector<std::string> host_arguments(int argc, char** argv) {
    // The shell has already split the command line into words.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
