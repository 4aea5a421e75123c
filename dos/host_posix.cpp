// Host primitives for POSIX systems (Linux and the like).
#include "host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A POSIX host counts as a DOS of this major version.
constexpr int POSIX_DOS_VERSION = 3;

// The permission bits a work file may take over from its model.
constexpr mode_t READ_WRITE_BITS = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// Tells whether the directory part of path (up to its last slash) is an existing directory.
bool parent_is_directory(const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string parent = slash == nullptr ? std::string(".")
                       : slash == path    ? std::string("/")
                                          : std::string(path, slash);
    struct stat status;
    return stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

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
    int result;
    do
        result = fsync(static_cast<int>(file));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool host_close(host_file file) {
    // On Linux the descriptor is gone even when close is interrupted.
    return close(static_cast<int>(file)) == 0 || errno == EINTR;
}

bool host_remove(const char* path) {
    return unlink(path) == 0;
}

bool host_rename_new(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a hard link fails just as well on an existing name.
    if (link(from, to) != 0)
        return false;
    unlink(from);
    return true;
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

int read_key(void) {
    unsigned char key;
    ssize_t got;
    do
        got = read(STDIN_FILENO, &key, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? key : -1;
}

void host_restore_console(void) {}

void host_exit(int status) {
    _exit(status);
}

host_file host_standard_output() {
    return STDOUT_FILENO;
}

char host_path_separator() {
    return '/';
}

std::vector<std::string> host_arguments(int argc, char** argv) {
    // The shell has already split the command line into words.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
