// The program with host faults on request: quorbe_faulty FAULT ARGUMENTS...
// FAULT is a comma-separated list; the rest goes to the program. Faults of the host primitives:
//   version2, read, read-start (the first two bytes cannot be read), read-late (every read from
//   the 60th on fails, and each bufferful read ahead is taken once the reader has read as far
//   as it may or made that read), sync, remove, rename (the
//   replace fails), create, probe (no directory can be probed), probe-dir (only the current
//   directory can), probe-absent (every name probes as absent), probe-crowded (every work name
//   but the last, TMP65534.$$$, probes as taken), probe-full-dir (every work name from TMP0.$$$
//   to TMP65534.$$$ in a directory other than the current one probes as taken), no-exchange (the
//   file system cannot exchange two names); and, at the replace: kill (SIGKILL right before it),
//   newer (another program saves a new version of the input by rename right before it),
//   append-late (another program appends to the input right before it), edit-late (another
//   program rewrites the input in place, at the same size, right before it), edit-late-same-second
//   (the same, and its modification time is then set back to the second it had, one nanosecond on),
//   work-taken-late (another program renames a file of its own over the work name right before
//   it), work-edited-late (another program of the same user rewrites the work file in place, at
//   the same size, right before it), delete-late (another program deletes the input right before
//   it), delete-before-check
//   (the input is deleted right before the last check of it), term-after-exchange (SIGTERM right
//   after the exchange), int-at-keep (SIGINT as the work file is kept for the replace),
//   int-at-exchange (SIGINT right before the exchange, or the rename where names cannot be
//   exchanged), int-after-remove (SIGINT right after the old text is removed),
//   look-fails-after-exchange (the first look at a name after the exchange fails: EIO),
//   looks-fail-after-exchange (every look after it fails), link-late (the input's name is made a
//   link to other.txt right before it), work-link-at-narrow (as the kept work file is narrowed,
//   the input is made its owner's alone and a link to victim.txt takes the work name), term-at-create
//   (SIGTERM right after the work file is created), where-synced (each directory synced is named
//   on standard error as "synced NAME").
// Faults of the POSIX system calls beneath them, on descriptors other than the standard three:
//   os-write, os-write=N (only the Nth write fails, counted from 1), os-fsync, os-close (of a
//   file that was written), os-rename (rename and the exchange), os-chown (fchown is refused),
//   os-acl (an access list cannot be set), os-acl-read (the input's access list cannot be read:
//   EOPNOTSUPP), os-xattr-read (the input's user.* attributes cannot be read: EIO), os-xattr-list
//   (the input's attributes cannot be listed: EIO), os-xattr-none (a file system that keeps no
//   extended attributes, as ramfs: each call on them answers EOPNOTSUPP), os-unlink (an
//   unlink is refused: EBUSY), os-exchange-einval (the exchange answers EINVAL), fsync-dir,
//   fsync-dir-einval (a directory's sync answers EINVAL), close-dir-eintr (the close of a
//   directory answers EINTR, having closed it), slow-write (each write waits 5 ms first, and its
//   end is traced as written);
//   fifo-swap, fifo-swap-utf16, link-swap (right before the program opens the input, a FIFO, a
//   FIFO that holds the start of a UTF-16 text, or a link to other.txt beside it takes its place);
//   directory-swap (right before the work file is created, the input's directory is renamed to
//   NAME.old and a link to other takes its name); stop-write (the
//   program stops itself with SIGSTOP at its first write, for a test to look at it then); append
//   (another program appends to the input as the work file is synced); term-write (SIGTERM at
//   the second write); and trace,
//   which writes each of those calls to standard error, one a line, in the order they came.
// On Windows only the faults of the host primitives are there, less those at the replace.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/driver.h"
#include "dos/host.h"
#include "fault_list.h"

#ifndef _WIN32
#include <sys/xattr.h>
#include <time.h>
#endif

namespace {

const char* fault = "none";

// The name of the file to convert, as the program is given it.
const char* input_name = "";

// Set once the replace has exchanged the two names.
bool names_exchanged = false;

#ifndef _WIN32
// Descriptors below this are followed.
constexpr int DESCRIPTOR_LIMIT = 1024;

// The descriptors that have been written to: the work file's.
bool written[DESCRIPTOR_LIMIT];

#endif

// Tells whether name is among the comma-separated faults asked for.
bool faulty(const char* name) {
    return fault_listed(fault, name);
}

#ifndef _WIN32
// Gives the number given to a fault as name=N, or -1 when it is not asked for.
long fault_number(const char* name) {
    size_t length = std::strlen(name);
    for (const char* p = fault; *p != '\0'; p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : "")
        if (std::strncmp(p, name, length) == 0 && p[length] == '=')
            return std::strtol(p + length + 1, nullptr, 10);
    return -1;
}
#endif

// Gives the number of a work name, TMPn.$$$ after the last slash or backslash, or -1 for another name.
long work_number(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    char* end = nullptr;
    if (std::strncmp(name, "TMP", 3) != 0)
        return -1;
    long number = std::strtol(name + 3, &end, 10);
    return end != name + 3 && std::strcmp(end, ".$$$") == 0 ? number : -1;
}

#ifndef _WIN32
// Tells whether fd is a file descriptor of the program's own, not a standard one.
bool own_descriptor(int fd) {
    return fd > STDERR_FILENO && fd < DESCRIPTOR_LIMIT;
}
#endif

// The reads made so far, by either thread, and the first that fails with read-late.
std::atomic<int> reads_made{0};
constexpr int LATE_READ = 60;

}  // namespace

extern "C" {

int __real_os_major_version(void);
long __real_host_read(host_file file, unsigned char* buffer, size_t size);
long __real_host_reader_next(host_reader* reader, unsigned char** bytes);
exchange_result __real_host_exchange(const char* first, const char* second);
name_look __real_host_look_at_name(const char* path, host_file_facts* facts);
bool __real_host_narrow_to(const char* path, const char* model);
bool __real_host_sync(host_file file);
bool __real_host_remove(const char* path);
void __real_host_keep_new_file(void);
bool __real_host_replace(const char* from, const char* to);
host_file __real_host_create_new(const char* path, bool* taken);
name_probe __real_host_probe(const char* path);
#ifndef _WIN32
ssize_t __real_write(int fd, const void* bytes, size_t size);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_renameat(int from_directory, const char* from, int to_directory, const char* to);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_openat64(int directory, const char* path, int flags, ...);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
ssize_t __real_fgetxattr(int fd, const char* name, void* value, size_t size);
ssize_t __real_flistxattr(int fd, char* names, size_t size);
int __real_fremovexattr(int fd, const char* name);
int __real_renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags);
int __real_unlinkat(int directory, const char* path, int flags);
bool __real_host_may_write(const char* path);
#endif

}  // extern "C"

#ifndef _WIN32
namespace {

// Writes the call's name to standard error when the calls are traced.
void trace(const char* call) {
    if (faulty("trace")) {
        std::string line = std::string(call) + "\n";
        __real_write(STDERR_FILENO, line.data(), line.size());
    }
}

// Writes the final name of the folder open at fd to standard error, on a line of its own.
void tell_folder(int fd) {
    char link[64];
    char folder[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, folder, sizeof folder - 1);
    if (length <= 0)
        return;
    folder[length] = '\0';
    const char* name = std::strrchr(folder, '/');
    std::string line = std::string("synced ") + (name != nullptr ? name + 1 : folder) + "\n";
    __real_write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace
#endif

extern "C" {

int __wrap_os_major_version(void) {
    return faulty("version2") ? 2 : __real_os_major_version();
}

long __wrap_host_read(host_file file, unsigned char* buffer, size_t size) {
    // With read the first read succeeds, so that the failure comes in the middle of the text;
    // with read-start the first fails; with read-late those from LATE_READ on. A reader thread
    // may make them.
    int number = reads_made.fetch_add(1);
    if ((faulty("read") && number > 0) || (faulty("read-start") && number == 0) ||
        (faulty("read-late") && number >= LATE_READ)) {
        errno = EIO;
        return -1;
    }
    return __real_host_read(file, buffer, size);
}

#ifndef _WIN32
long __wrap_host_reader_next(host_reader* reader, unsigned char** bytes) {
    // With read-late, the Nth bufferful read ahead is taken only once the reader has made read
    // N + HOST_READER_DEPTH / 2 (it reads at least that far ahead before it sleeps), or the first
    // read that fails: a failure read ahead is there to be met.
    static int taken = 0;
    ++taken;
    if (faulty("read-late"))
        while (reads_made.load() < std::min(taken + static_cast<int>(HOST_READER_DEPTH / 2) + 1, LATE_READ + 1))
            sched_yield();
    return __real_host_reader_next(reader, bytes);
}
#endif

bool __wrap_host_sync(host_file file) {
    return !faulty("sync") && __real_host_sync(file);
}

void __wrap_host_keep_new_file(void) {
#ifndef _WIN32
    // The first keep of a run that converts is the replace's.
    static bool kept = false;
    if (!kept && faulty("int-at-keep"))
        raise(SIGINT);
    kept = true;
#endif
    __real_host_keep_new_file();
}

bool __wrap_host_remove(const char* path) {
#ifndef _WIN32
    if (faulty("int-after-remove")) {
        bool removed = !faulty("remove") && __real_host_remove(path);
        raise(SIGINT);
        return removed;
    }
#endif
    return !faulty("remove") && __real_host_remove(path);
}

#ifndef _WIN32
// Adds a line to the end of a file, as `>>` does.
void append_to(const char* path) {
    int fd = open(path, O_WRONLY | O_APPEND);
    if (fd < 0 || __real_write(fd, "appended\n", 9) != 9 || __real_close(fd) != 0)
        _exit(99);
}

// Gives the final component of a path.
const char* final_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

// Puts a link to "other" in the place of the directory that holds path, renamed to NAME.old.
void swap_directory_of(const char* path) {
    std::string directory(path, static_cast<size_t>(final_name(path) - path));
    if (directory.empty())
        _exit(99);
    directory.pop_back();
    if (__real_renameat(AT_FDCWD, directory.c_str(), AT_FDCWD, (directory + ".old").c_str()) != 0 ||
        symlink("other", directory.c_str()) != 0)
        _exit(99);
}

// Overwrites the first bytes of a file in place with "EDITED", keeping its size; with
// same_second, its modification time then differs from the one before in its nanoseconds alone.
void edit_in_place(const char* path, bool same_second) {
    struct stat before;
    int fd = open(path, O_WRONLY);
    if (fd < 0 || fstat(fd, &before) != 0 || __real_write(fd, "EDITED", 6) != 6)
        _exit(99);
    if (same_second) {
        timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
        if (futimens(fd, times) != 0)
            _exit(99);
    }
    if (__real_close(fd) != 0)
        _exit(99);
}

// Puts a file of another program's under the name, by rename, as an editor saves.
void save_over(const char* path, const char* text) {
    std::string saved = std::string(path) + ".new";
    int fd = open(saved.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t size = std::strlen(text);
    if (fd < 0 || __real_write(fd, text, size) != static_cast<ssize_t>(size) || __real_close(fd) != 0 ||
        __real_renameat(AT_FDCWD, saved.c_str(), AT_FDCWD, path) != 0)
        _exit(99);
}

// What other programs and the system do right before the replace, as asked; work names the work
// file.
void before_the_replace(const char* path, const char* work) {
    if (faulty("kill"))
        raise(SIGKILL);
    if (faulty("newer"))
        save_over(path, "newer\n");
    if (faulty("append-late"))
        append_to(path);
    if (faulty("edit-late") || faulty("edit-late-same-second"))
        edit_in_place(path, faulty("edit-late-same-second"));
    if (faulty("work-taken-late"))
        save_over(work, "foreign\n");
    if (faulty("work-edited-late"))
        edit_in_place(work, false);
    if (faulty("delete-late") && __real_unlinkat(AT_FDCWD, path, 0) != 0)
        _exit(99);
    if (faulty("link-late") && (__real_unlinkat(AT_FDCWD, path, 0) != 0 || symlink("other.txt", path) != 0))
        _exit(99);
}
#endif

exchange_result __wrap_host_exchange(const char* first, const char* second) {
    if (faulty("rename"))
        return exchange_result::failed;
    if (faulty("no-exchange"))
        return exchange_result::unsupported;
#ifdef _WIN32
    exchange_result exchanged = __real_host_exchange(first, second);
    names_exchanged = names_exchanged || exchanged == exchange_result::exchanged;
    return exchanged;
#else
    // The first exchange is the replace; a second one puts the names back.
    static bool replaced = false;
    if (!replaced)
        before_the_replace(second, first);
    if (!replaced && faulty("int-at-exchange"))
        raise(SIGINT);
    exchange_result result = __real_host_exchange(first, second);
    if (!replaced && result == exchange_result::exchanged && faulty("term-after-exchange"))
        raise(SIGTERM);
    replaced = true;
    names_exchanged = names_exchanged || result == exchange_result::exchanged;
    return result;
#endif
}

bool __wrap_host_narrow_to(const char* path, const char* model) {
#ifndef _WIN32
    // The input saved anew for its owner alone, and a link to victim.txt put under the work name.
    if (faulty("work-link-at-narrow")) {
        std::string moved = std::string(path) + ".moved";
        if (chmod(model, 0600) != 0 || __real_renameat(AT_FDCWD, path, AT_FDCWD, moved.c_str()) != 0 ||
            symlink("victim.txt", path) != 0)
            _exit(99);
    }
#endif
    return __real_host_narrow_to(path, model);
}

name_look __wrap_host_look_at_name(const char* path, host_file_facts* facts) {
    // look-fails-after-exchange: the first look after the exchange fails; looks-fail-after-exchange:
    // every one does.
    static int looks_after = 0;
    if (names_exchanged &&
        ((faulty("look-fails-after-exchange") && looks_after++ == 0) || faulty("looks-fail-after-exchange"))) {
        errno = EIO;
        return name_look::failed;
    }
    return __real_host_look_at_name(path, facts);
}

bool __wrap_host_replace(const char* from, const char* to) {
#ifndef _WIN32
    before_the_replace(to, from);
    if (faulty("int-at-exchange"))
        raise(SIGINT);
#endif
    return !faulty("rename") && __real_host_replace(from, to);
}

host_file __wrap_host_create_new(const char* path, bool* taken) {
#ifndef _WIN32
    static bool swapped = false;
    if (!swapped && faulty("directory-swap")) {
        swapped = true;
        swap_directory_of(input_name);
    }
#endif
    if (faulty("create")) {
        *taken = false;
        return NO_HOST_FILE;
    }
    return __real_host_create_new(path, taken);
}

name_probe __wrap_host_probe(const char* path) {
    if (faulty("probe") || (faulty("probe-dir") && std::strchr(path, '/') != nullptr))
        return name_probe::unusable;
    if (faulty("probe-absent"))
        return name_probe::absent;
    long number = work_number(path);
    if (faulty("probe-crowded") && number >= 0 && number < 65534)
        return name_probe::exists;
    if (faulty("probe-full-dir") && number >= 0 && number <= 65534 && std::strchr(path, '/') != nullptr &&
        std::strncmp(path, "./", 2) != 0)
        return name_probe::exists;
    return __real_host_probe(path);
}

#ifndef _WIN32
bool __wrap_host_may_write(const char* path) {
    if (faulty("delete-before-check") && __real_unlinkat(AT_FDCWD, path, 0) != 0)
        _exit(99);
    return __real_host_may_write(path);
}

ssize_t __wrap_write(int fd, const void* bytes, size_t size) {
    if (own_descriptor(fd)) {
        static long writes = 0;
        written[fd] = true;
        trace("write");
        if (faulty("slow-write")) {
            // Slow enough that a wait for the writes, were it missing, would show.
            timespec pause = {0, 5000000};
            nanosleep(&pause, nullptr);
        }
        if (writes == 0 && faulty("stop-write"))
            raise(SIGSTOP);
        // Sent to the process, as from outside: the write may come from the writing thread.
        if (writes == 1 && faulty("term-write"))
            kill(getpid(), SIGTERM);
        if (faulty("os-write") || ++writes == fault_number("os-write")) {
            errno = ENOSPC;
            return -1;
        }
        if (faulty("slow-write")) {
            // The end of a slow write is traced too, so that what comes while it waits shows.
            ssize_t put = __real_write(fd, bytes, size);
            trace("written");
            return put;
        }
    }
    return __real_write(fd, bytes, size);
}

int __wrap_fsync(int fd) {
    struct stat status;
    bool directory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    trace(directory ? "fsync-dir" : "fsync");
    if (directory && faulty("where-synced"))
        tell_folder(fd);
    if (!directory && faulty("append"))
        append_to(input_name);
    if (faulty(directory ? "fsync-dir" : "os-fsync")) {
        errno = EIO;
        return -1;
    }
    if (directory && faulty("fsync-dir-einval")) {
        errno = EINVAL;
        return -1;
    }
    return __real_fsync(fd);
}

int __wrap_close(int fd) {
    bool was_written = own_descriptor(fd) && written[fd];
    if (own_descriptor(fd))
        trace(was_written ? "close-written" : "close");
    struct stat status;
    bool directory = own_descriptor(fd) && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    int result = __real_close(fd);
    if (directory && result == 0 && faulty("close-dir-eintr")) {
        errno = EINTR;
        return -1;
    }
    if (was_written) {
        written[fd] = false;
        // The file is closed all the same, as when the last write-back fails.
        if (faulty("os-close")) {
            errno = EIO;
            return -1;
        }
    }
    return result;
}

int __wrap_renameat(int from_directory, const char* from, int to_directory, const char* to) {
    trace("rename");
    if (faulty("os-rename")) {
        errno = EXDEV;
        return -1;
    }
    return __real_renameat(from_directory, from, to_directory, to);
}

// Puts another kind of file in the input's place, as asked, right before its open.
void swap_before_the_open(int directory, const char* name) {
    if (__real_unlinkat(directory, name, 0) != 0)
        _exit(99);
    if (faulty("link-swap")) {
        if (symlinkat("other.txt", directory, name) != 0)
            _exit(99);
        return;
    }
    if (mkfifoat(directory, name, 0644) != 0)
        _exit(99);
    if (faulty("fifo-swap-utf16")) {
        // Held open for writing, the FIFO holds the bytes until the program reads them.
        int fd = openat(directory, name, O_RDWR | O_NONBLOCK);
        if (fd < 0 || __real_write(fd,
                                   "\xFF\xFE"
                                   "a\0",
                                   4) != 4)
            _exit(99);
    }
}

int __wrap_openat64(int directory, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    static bool swapped = false;
    bool input = !swapped && std::strcmp(path, final_name(input_name)) == 0;
    if (input && (faulty("fifo-swap") || faulty("fifo-swap-utf16") || faulty("link-swap"))) {
        swapped = true;
        swap_before_the_open(directory, path);
    }
    int fd = __real_openat64(directory, path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && faulty("term-at-create"))
        raise(SIGTERM);
    return fd;
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
    if (faulty("os-chown")) {
        errno = EPERM;
        return -1;
    }
    return __real_fchown(fd, owner, group);
}

ssize_t __wrap_flistxattr(int fd, char* names, size_t size) {
    if (faulty("os-xattr-list") || faulty("os-xattr-none")) {
        errno = faulty("os-xattr-none") ? EOPNOTSUPP : EIO;
        return -1;
    }
    return __real_flistxattr(fd, names, size);
}

int __wrap_fremovexattr(int fd, const char* name) {
    if (faulty("os-xattr-none")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_fremovexattr(fd, name);
}

ssize_t __wrap_fgetxattr(int fd, const char* name, void* value, size_t size) {
    if (faulty("os-xattr-none")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (faulty("os-acl-read") && std::strcmp(name, "system.posix_acl_access") == 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (faulty("os-xattr-read") && std::strncmp(name, "user.", 5) == 0) {
        errno = EIO;
        return -1;
    }
    return __real_fgetxattr(fd, name, value, size);
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (faulty("os-xattr-none")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (faulty("os-acl") && std::strcmp(name, "system.posix_acl_access") == 0) {
        errno = EIO;
        return -1;
    }
    return __real_fsetxattr(fd, name, value, size, flags);
}

int __wrap_renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
    trace("exchange");
    if (faulty("os-rename")) {
        errno = EXDEV;
        return -1;
    }
    if (faulty("os-exchange-einval")) {
        errno = EINVAL;
        return -1;
    }
    return __real_renameat2(from_directory, from, to_directory, to, flags);
}

int __wrap_unlinkat(int directory, const char* path, int flags) {
    trace("unlink");
    if (faulty("os-unlink")) {
        errno = EBUSY;
        return -1;
    }
    return __real_unlinkat(directory, path, flags);
}
#endif

}  // extern "C"

int main(int argc, char** argv) {
    // The first argument, split by the host's own rules, names the faults.
    size_t count = 0;
    char** arguments = host_arguments(argc, argv, &count);
    if (count > 0) {
        fault = arguments[0];
        ++arguments;
        --count;
    }
    if (count > 0)
        input_name = arguments[0];
    run_quorbe(arguments, count);
}
