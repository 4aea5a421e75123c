// Host primitives for POSIX systems that a tree of files needs: directory listings, a process per
// file and the clock.
#include "dos/host.h"
#include "host_posix_parts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__) && !defined(QUORBE_POSIX_ONLY)
#include <sched.h>
#endif

namespace {

// What a job keeps of the messages it hands over; the rest is read and dropped, so that the job
// never waits.
constexpr size_t JOB_MESSAGES_LIMIT = 65536;

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

// Gives what the status of a name says it is, following no link.
entry_kind kind_of(const struct stat& status) {
    if (S_ISREG(status.st_mode))
        return entry_kind::regular;
    if (S_ISDIR(status.st_mode))
        return entry_kind::directory;
    if (S_ISLNK(status.st_mode))
        return entry_kind::link;
    return entry_kind::other;
}

// The job channel's write end, in a job's process; -1 elsewhere.
int job_notes = -1;

// Reads what is waiting on a job's output, which no one reads, and drops it, so that the job never
// waits on it; false at its end or on a failure, after which it is closed and set to -1.
bool drain_job_output(int& fd) {
    char* none = nullptr;
    size_t size = 0;
    return read_appending(fd, none, size, 0);
}

// Gives the read end of a pipe whose write end is closed, made at the first call: it reads as an
// input that holds nothing; -1 when it cannot be made.
int empty_input() {
    static int empty = -1;
    int ends[2];
    if (empty < 0 && make_pipe(ends)) {
        close(ends[1]);
        empty = ends[0];
    }
    return empty;
}

}  // namespace

const char HOST_SEPARATOR = '/';
const char HOST_LINE_END[] = "\n";
const bool HOST_NAMES_IGNORE_CASE = false;

struct host_directory {
    DIR* listing;
};

host_folder* host_folder_open(const host_folder* parent, const char* name, host_file_facts* facts) {
    // A walked directory is never reached through a link, nor a device or FIFO opened as one.
    int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = parent != nullptr ? openat(parent->fd, name, flags | O_NOFOLLOW) : open(name, flags);
    if (fd < 0)
        return nullptr;
    auto* folder = static_cast<host_folder*>(std::malloc(sizeof(host_folder)));
    if (folder == nullptr || !host_file_facts_of(fd, facts)) {
        std::free(folder);
        close(fd);
        return nullptr;
    }
    folder->fd = fd;
    return folder;
}

void host_folder_close(host_folder* folder) {
    if (folder == nullptr)
        return;
    close(folder->fd);
    std::free(folder);
}

host_folder* host_folder_parent(const host_folder* folder, host_file_facts* facts) {
    return host_folder_open(folder, "..", facts);
}

bool host_folder_holds(const host_folder* folder, const char* name) {
    struct stat status;
    return fstatat(folder->fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void host_hold_folder(const host_folder* folder, const char* prefix) {
    if (folder == nullptr)
        forget_names();
    else
        hold_directory(folder->fd, prefix, std::strlen(prefix));
}

host_directory* host_folder_list(const host_folder* folder) {
    // The listing reads a descriptor of its own, from the directory's start.
    int fd = openat(folder->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    auto* directory = listing != nullptr ? static_cast<host_directory*>(std::malloc(sizeof(host_directory))) : nullptr;
    if (directory == nullptr) {
        if (listing != nullptr)
            closedir(listing);
        else if (fd >= 0)
            close(fd);
        return nullptr;
    }
    directory->listing = listing;
    return directory;
}

bool host_directory_next(host_directory* directory, char* name, size_t size, entry_kind* kind) {
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(directory->listing);
        if (entry == nullptr)
            return false;
        const char* found = entry->d_name;
        if (std::strcmp(found, ".") == 0 || std::strcmp(found, "..") == 0)
            continue;
        size_t length = std::strlen(found);
        if (length >= size)
            return false;
        std::memcpy(name, found, length + 1);
        struct stat status;
#if defined(DT_UNKNOWN) && !defined(QUORBE_POSIX_ONLY)
        // The listing tells most kinds itself; a name is asked only where it does not.
        switch (entry->d_type) {
        case DT_REG: *kind = entry_kind::regular; return true;
        case DT_DIR: *kind = entry_kind::directory; return true;
        case DT_LNK: *kind = entry_kind::link; return true;
        case DT_UNKNOWN: break;
        default: *kind = entry_kind::other; return true;
        }
#endif
        *kind = fstatat(dirfd(directory->listing), found, &status, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(status)
                                                                                             : entry_kind::other;
        return true;
    }
}

void host_directory_close(host_directory* directory) {
    closedir(directory->listing);
    std::free(directory);
}

[[noreturn]] void run_job(int input, int output, int notes, int folder, char* path, job_entry entry,
                          const void* context) {
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0)
        _exit(1);
    for (int fd : {input, output})
        if (fd > STDERR_FILENO)
            close(fd);
    job_notes = notes;
    // The conversion looks every name up afresh, as the program run by itself would, but for
    // the names in the folder it was handed, which it takes as they are.
    forget_names();
    if (folder >= 0)
        hold_directory(folder, path, directory_part(path));
    entry(path, context);
    // The entry ends its process itself; one that returned did not convert.
    _exit(1);
}

host_job* host_job_start(const char* path, const host_folder* folder, const char* answer, job_entry entry,
                         const void* context, size_t context_size, job_failure* why) {
    *why = job_failure::failed;
    auto* job = static_cast<host_job*>(std::calloc(1, sizeof(host_job)));
    // A job with no answer to read shares one empty input with every other such job.
    bool answering = answer[0] != '\0';
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int notes[2] = {-1, -1};
    if (job == nullptr || (job->path = strdup(path)) == nullptr || (answering && !make_pipe(input)) ||
        (!answering && (input[0] = empty_input()) < 0) || !make_pipe(output) || !make_pipe(notes)) {
        if (job == nullptr || job->path == nullptr || for_want_of_resources(errno))
            *why = job_failure::busy;
        for (int fd : {input[1], output[0], output[1], notes[0], notes[1]})
            if (fd >= 0)
                close(fd);
        if (answering && input[0] >= 0)
            close(input[0]);
        if (job != nullptr)
            std::free(job->path);
        std::free(job);
        return nullptr;
    }
    // The answer fits the pipe, and the write end is closed before the fork: the job reads the
    // answer and then the end of its input, and no later job holds this pipe open.
    bool answered = true;
    if (answering) {
        answered = host_write(input[1], reinterpret_cast<const unsigned char*>(answer), std::strlen(answer));
        close(input[1]);
    }
    int error = 0;
    served_start served = served_start::no_server;
    if (answered)
        served = start_served_job(job, input[0], output[1], notes[1], folder, entry, context, context_size);
    pid_t process = -1;
    if (served == served_start::started) {
        process = job->process;
    } else if (answered && served == served_start::no_server) {
        process = fork();
        error = errno;
        if (process == 0) {
            close(output[0]);
            close(notes[0]);
            run_job(input[0], output[1], notes[1], folder != nullptr ? folder->fd : -1, job->path, entry, context);
        }
    }
    if (answering)
        close(input[0]);
    close(output[1]);
    close(notes[1]);
    if (process < 0) {
        if (answered && for_want_of_resources(error))
            *why = job_failure::busy;
        close(output[0]);
        close(notes[0]);
        std::free(job->request);
        std::free(job->path);
        std::free(job);
        return nullptr;
    }
    *why = job_failure::none;
    job->process = process;
    job->output = output[0];
    job->notes = notes[0];
    return job;
}

bool host_converter_present(char* path, size_t size) {
    // A job is a fork of this process, which holds the conversion itself.
    if (size > 0)
        path[0] = '\0';
    return true;
}

void host_job_note(const char* text, size_t size) {
    // Each text ends in a NUL, which no name holds, so that the parent can tell the last apart.
    constexpr unsigned char END = 0;
    if (job_notes >= 0 && host_write(job_notes, reinterpret_cast<const unsigned char*>(text), size))
        (void)host_write(job_notes, &END, 1);
}

size_t host_jobs_wait(host_job* const* jobs, size_t count) {
    pollfd watched[2 * HOST_JOBS_LIMIT + JOB_SERVERS_LIMIT];
    size_t place[2 * HOST_JOBS_LIMIT + JOB_SERVERS_LIMIT];
    for (;;) {
        nfds_t watching = 0;
        bool served_running = false;
        for (size_t i = 0; i < count && i < HOST_JOBS_LIMIT; ++i) {
            host_job* job = jobs[i];
            if (job->output < 0 && job->notes < 0 && job->ended)
                return i;
            served_running = served_running || (job->served && !job->ended);
            for (int fd : {job->output, job->notes}) {
                if (fd < 0)
                    continue;
                watched[watching] = {fd, POLLIN, 0};
                place[watching++] = i;
            }
        }
        // A served job's ending comes from its job server, which reaps it.
        int servers[JOB_SERVERS_LIMIT];
        size_t serving = served_running ? job_server_sockets(servers, JOB_SERVERS_LIMIT) : 0;
        for (size_t i = 0; i < serving; ++i) {
            watched[watching] = {servers[i], POLLIN, 0};
            place[watching++] = count;
        }
        if (poll(watched, watching, -1) < 0) {
            if (errno == EINTR)
                continue;
            // Without poll, the first pipe is read to its end.
            watched[0].revents = POLLIN;
        }
        for (nfds_t w = 0; w < watching; ++w) {
            if (watched[w].revents == 0)
                continue;
            if (place[w] == count) {
                read_job_endings();
                continue;
            }
            host_job* job = jobs[place[w]];
            if (watched[w].fd == job->output) {
                if (drain_job_output(job->output))
                    continue;
            } else if (watched[w].fd == job->notes) {
                if (read_appending(job->notes, job->message, job->message_size, JOB_MESSAGES_LIMIT))
                    continue;
            }
            if (job->output >= 0 || job->notes >= 0 || job->served)
                continue;
            int status = 0;
            while (waitpid(job->process, &status, 0) < 0 && errno == EINTR) {
            }
            job->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            job->ended = true;
            return place[w];
        }
    }
}

bool host_job_started(const host_job* job) {
    return !job->not_started;
}

int host_job_status(const host_job* job) {
    return job->status;
}

const char* host_job_message(const host_job* job) {
    // The texts stand one after the other, each ended by a NUL: the last is after the one before
    // its own end.
    if (job->message == nullptr || job->message_size == 0)
        return "";
    size_t last = job->message_size - 1;
    while (last > 0 && job->message[last - 1] != '\0')
        --last;
    return job->message + last;
}

void host_job_free(host_job* job) {
    forget_served_job(job);
    std::free(job->request);
    std::free(job->message);
    std::free(job->path);
    std::free(job);
}

size_t host_processor_count() {
#if defined(__linux__) && !defined(QUORBE_POSIX_ONLY)
    // The processors this process may run on, which a container or taskset may have narrowed.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<size_t>(CPU_COUNT(&allowed));
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

int64_t host_clock() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

bool host_is_terminal(host_file file) {
    return isatty(static_cast<int>(file)) == 1;
}
