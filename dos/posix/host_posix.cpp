// Host primitives for POSIX systems: files, the input's directory and the program's start.
#include "dos/host.h"
#include "host_posix_parts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(QUORBE_HAVE_SYS_RENAMEAT2) && !defined(QUORBE_HAVE_RENAMEAT2)
#include <sys/syscall.h>
#endif

namespace {

// A POSIX host counts as a DOS of this major version.
constexpr int POSIX_DOS_VERSION = 3;

// A work file starts private: only its owner may read and write it until it takes the input's facts.
constexpr mode_t PRIVATE_BITS = S_IRUSR | S_IWUSR;

#if defined(QUORBE_HAVE_SYS_RENAMEAT2) && !defined(RENAME_EXCHANGE)
// The system call's flag that exchanges the two names, where no header names it.
constexpr unsigned RENAME_EXCHANGE = 1u << 1;
#endif

constexpr const char* NULL_DEVICE = "/dev/null";

// How the input's directory is held: for names within it alone, where the system can.
#if defined(O_PATH) && !defined(QUORBE_POSIX_ONLY)
constexpr int DIRECTORY_HOLD = O_PATH;
#else
constexpr int DIRECTORY_HOLD = O_RDONLY;
#endif

// The input's directory, held open from the input's open on, and the path to it as the input's
// name gives it, up to its last slash ("" for none).
int held_directory = -1;
char held_prefix[HOST_PATH_SIZE];
// Set when the directory was handed over held (a tree's walk holds it): it is taken as it is,
// never opened again by its path, and no link is followed from it.
bool held_as_given = false;

// Gives the length of a directory part as it names a directory: "./" stands for the current
// directory as no directory part does.
size_t plain_length(const char* part, size_t length) {
    return length == 2 && part[0] == '.' && part[1] == '/' ? 0 : length;
}

// Tells whether two directory parts, of length a_length and b_length, name the same directory
// by their text.
bool same_directory_part(const char* a, size_t a_length, const char* b, size_t b_length) {
    a_length = plain_length(a, a_length);
    b_length = plain_length(b, b_length);
    return a_length == b_length && std::memcmp(a, b, a_length) == 0;
}

// Puts the directory part of path (up to its last slash) in parent: "." when it has none; false
// when it does not fit.
bool parent_of(const char* path, char (&parent)[HOST_PATH_SIZE]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return copy_path(parent, sizeof parent, ".", 1);
    return copy_path(parent, sizeof parent, path, slash == path ? 1 : static_cast<size_t>(slash - path));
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

// Tells whether the directory that holds path is an existing directory; the held directory was
// opened as one.
bool parent_is_directory(const char* path) {
    if (locate(path).directory != AT_FDCWD)
        return true;
    struct stat status;
    char parent[HOST_PATH_SIZE];
    return parent_of(path, parent) && stat(parent, &status) == 0 && S_ISDIR(status.st_mode);
}

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

// The seconds whose nanoseconds a 64-bit count holds: about 292 years either side of 1970.
constexpr int64_t SECONDS_HELD = INT64_MAX / NANOSECONDS_PER_SECOND;

// Gives the time in nanoseconds, or the nearest a 64-bit count holds for a time past 2262 or
// before 1678 (a file system may keep such times).
int64_t nanoseconds(const timespec& time) {
    if (time.tv_sec >= SECONDS_HELD)
        return INT64_MAX;
    if (time.tv_sec <= -SECONDS_HELD)
        return INT64_MIN;
    return static_cast<int64_t>(time.tv_sec) * NANOSECONDS_PER_SECOND + time.tv_nsec;
}

// Gives the facts of what stat or lstat told.
host_file_facts facts_of(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev),
            static_cast<uint64_t>(status.st_ino),
            0,
            static_cast<uint32_t>(status.st_uid),
            static_cast<uint32_t>(status.st_gid),
            static_cast<uint32_t>(status.st_mode),
            static_cast<uint64_t>(status.st_size),
            nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim),
            S_ISREG(status.st_mode),
            S_ISDIR(status.st_mode)};
}

// What the lookup of the name to convert found, so that the open and the check of where the
// name leads take it from there rather than ask again: the path looked at last, what lstat told
// of it, and whether it was the name as typed, no link.
struct name_seen {
    bool valid;
    bool typed_and_no_link;
    struct stat status;
    char path[HOST_PATH_SIZE];
};
name_seen last_seen;

}  // namespace

size_t directory_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<size_t>(slash + 1 - path);
}

bool copy_path(char* out, size_t size, const char* text, size_t length) {
    if (length >= size)
        return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

int name_status(const char* path, struct stat* status) {
    located_name where = locate(path);
    return fstatat(where.directory, where.name, status, AT_SYMLINK_NOFOLLOW);
}

void note_seen(const char* path, const struct stat& status, bool typed_and_no_link) {
    last_seen.valid = copy_path(last_seen.path, sizeof last_seen.path, path, std::strlen(path));
    last_seen.typed_and_no_link = typed_and_no_link;
    last_seen.status = status;
}

const struct stat* seen_status(const char* path) {
    return last_seen.valid && std::strcmp(last_seen.path, path) == 0 ? &last_seen.status : nullptr;
}

bool seen_typed_and_no_link() {
    return last_seen.typed_and_no_link;
}

bool names_held_as_given() {
    return held_as_given;
}

located_name locate(const char* path) {
    size_t cut = directory_part(path);
    if (held_directory >= 0 && path[cut] != '\0' &&
        same_directory_part(path, cut, held_prefix, std::strlen(held_prefix)))
        return {held_directory, path + cut};
    return {AT_FDCWD, path};
}

void forget_names() {
    if (held_directory >= 0)
        close(held_directory);
    held_directory = -1;
    held_prefix[0] = '\0';
    held_as_given = false;
    last_seen.valid = false;
}

void hold_directory(int directory, const char* prefix, size_t length) {
    forget_names();
    if (directory < 0 || !copy_path(held_prefix, sizeof held_prefix, prefix, length))
        return;
    held_directory = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    held_as_given = held_directory >= 0;
}

void host_start(void) {
    // A reader of standard output that goes away costs only the messages it would have read.
    signal(SIGPIPE, SIG_IGN);
    catch_ending_signals();
    // F_GETFD fails on a descriptor that is not open, whatever it would be open to.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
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

host_file host_open_read(const char* path, host_file_facts* facts) {
    // The directory is opened first and held: the file and every later name beside it are
    // looked up in that directory, whatever its path comes to name meanwhile.
    // A directory handed over held serves the names in it as it is.
    char parent[HOST_PATH_SIZE];
    size_t cut = directory_part(path);
    if (path[cut] == '\0')
        return NO_HOST_FILE;
    if (!held_as_given || locate(path).directory == AT_FDCWD) {
        if (!parent_of(path, parent) || !copy_path(held_prefix, sizeof held_prefix, path, cut))
            return NO_HOST_FILE;
        if (held_directory >= 0)
            close(held_directory);
        held_as_given = false;
        held_directory = open(parent, DIRECTORY_HOLD | O_DIRECTORY | O_CLOEXEC);
        if (held_directory < 0)
            return NO_HOST_FILE;
    }
    // Only a regular file is opened: a device or a FIFO is never touched, not even by the open,
    // and one put in its place meanwhile is refused before anything is read from it.
    // The lookup of the name has just looked at it: that look serves here.
    const char* name = path + cut;
    struct stat status;
    const struct stat* seen = seen_status(path);
    if (seen == nullptr && fstatat(held_directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
        seen = &status;
    if (seen == nullptr || !S_ISREG(seen->st_mode))
        return NO_HOST_FILE;
    int fd = openat(held_directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NO_HOST_FILE;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return NO_HOST_FILE;
    }
    if (facts != nullptr)
        *facts = facts_of(status);
    return fd;
}

host_file host_create_new(const char* path, bool* taken) {
    *taken = false;
    if (std::strlen(path) >= NEW_FILE_PATH_LIMIT)
        return NO_HOST_FILE;
    // No signal comes between the creation and the note of what to remove.
    block_ending_signals(true);
    // O_EXCL never follows a symbolic link and never opens a file that appeared after the probe.
    located_name where = locate(path);
    int fd = openat(where.directory, where.name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, PRIVATE_BITS);
    int error = errno;
    if (fd >= 0)
        note_new_file(where.directory, where.name);
    block_ending_signals(false);
    if (fd < 0) {
        *taken = error == EEXIST;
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

bool host_file_facts_of(host_file file, host_file_facts* facts) {
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0)
        return false;
    *facts = facts_of(status);
    return true;
}

bool host_name_facts(const char* path, host_file_facts* facts) {
    return host_look_at_name(path, facts) == name_look::found;
}

name_look host_look_at_name(const char* path, host_file_facts* facts) {
    struct stat status;
    if (name_status(path, &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? name_look::absent : name_look::failed;
    *facts = facts_of(status);
    return name_look::found;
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
    located_name where = locate(path);
    return unlinkat(where.directory, where.name, 0) == 0;
}

exchange_result host_exchange(const char* first, const char* second) {
#if defined(QUORBE_HAVE_RENAMEAT2) || defined(QUORBE_HAVE_SYS_RENAMEAT2)
    located_name a = locate(first);
    located_name b = locate(second);
#if defined(QUORBE_HAVE_RENAMEAT2)
    int result = renameat2(a.directory, a.name, b.directory, b.name, RENAME_EXCHANGE);
#else
    int result = static_cast<int>(syscall(SYS_renameat2, a.directory, a.name, b.directory, b.name, RENAME_EXCHANGE));
#endif
    if (result == 0)
        return exchange_result::exchanged;
    return errno == EINVAL || errno == ENOSYS ? exchange_result::unsupported : exchange_result::failed;
#else
    // No way to exchange two names here: the work file is renamed over the input instead.
    (void)first;
    (void)second;
    return exchange_result::unsupported;
#endif
}

bool host_replace(const char* from, const char* to) {
    located_name a = locate(from);
    located_name b = locate(to);
    return renameat(a.directory, a.name, b.directory, b.name) == 0;
}

bool host_sync_directory_of(const char* path) {
    int fd;
    located_name where = locate(path);
    if (where.directory != AT_FDCWD) {
        fd = openat(where.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        char parent[HOST_PATH_SIZE];
        if (!parent_of(path, parent))
            return false;
        fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    // EINVAL: a file system that has nothing to sync for a directory.
    bool synced = sync_descriptor(fd) == 0 || errno == EINVAL;
    return host_close(fd) && synced;
}

name_probe host_probe(const char* path) {
    struct stat status;
    if (name_status(path, &status) == 0)
        return name_probe::exists;
    // DOS tells a missing file from a missing directory; POSIX says ENOENT for both.
    if (errno == ENOENT && parent_is_directory(path))
        return name_probe::absent;
    return name_probe::unusable;
}
