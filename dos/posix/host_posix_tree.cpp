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

// What a job keeps of its output; the rest is read and dropped, so that the job never waits.
constexpr size_t JOB_OUTPUT_LIMIT = 65536;

// How much of a job's output one read takes.
constexpr size_t JOB_READ_SIZE = 4096;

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

}  // namespace

struct host_directory {
    DIR* listing;
    char* path;
};

struct host_job {
    pid_t process;
    int output;  // the read end of the job's output, -1 once it has ended
    int status;
    char* path;
    char* text;
    size_t size;
};

host_directory* host_directory_open(const char* path) {
    DIR* listing = opendir(path);
    if (listing == nullptr)
        return nullptr;
    auto* directory = static_cast<host_directory*>(std::malloc(sizeof(host_directory)));
    char* copy = strdup(path);
    if (directory == nullptr || copy == nullptr) {
        std::free(directory);
        std::free(copy);
        closedir(listing);
        return nullptr;
    }
    *directory = {listing, copy};
    return directory;
}

bool host_directory_next(host_directory* directory, char* path, size_t size, entry_kind* kind) {
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(directory->listing);
        if (entry == nullptr)
            return false;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        size_t length = std::strlen(directory->path);
        const char* slash = length > 0 && directory->path[length - 1] == '/' ? "" : "/";
        size_t needed = length + std::strlen(slash) + std::strlen(name) + 1;
        if (needed > size) {
            *kind = entry_kind::too_long;
            if (size > 0) {
                std::strncpy(path, directory->path, size - 1);
                path[size - 1] = '\0';
            }
            return true;
        }
        std::strcpy(path, directory->path);
        std::strcat(path, slash);
        std::strcat(path, name);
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
        *kind = fstatat(dirfd(directory->listing), name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(status)
                                                                                            : entry_kind::other;
        return true;
    }
}

void host_directory_close(host_directory* directory) {
    closedir(directory->listing);
    std::free(directory->path);
    std::free(directory);
}

host_job* host_job_start(const char* path, const char* answer, job_entry entry) {
    auto* job = static_cast<host_job*>(std::calloc(1, sizeof(host_job)));
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (job == nullptr || (job->path = strdup(path)) == nullptr || pipe(input) != 0 || pipe(output) != 0) {
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0)
                close(fd);
        if (job != nullptr)
            std::free(job->path);
        std::free(job);
        return nullptr;
    }
    // The answer fits the pipe, and the write end is closed before the fork: the job reads the
    // answer and then the end of its input, and no later job holds this pipe open.
    bool answered = host_write(input[1], reinterpret_cast<const unsigned char*>(answer), std::strlen(answer));
    close(input[1]);
    pid_t process = answered ? fork() : -1;
    if (process == 0) {
        if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
            dup2(output[1], STDERR_FILENO) < 0)
            _exit(1);
        close(input[0]);
        close(output[0]);
        close(output[1]);
        // The conversion looks every name up afresh, as the program run by itself would.
        forget_names();
        entry(job->path);
    }
    close(input[0]);
    close(output[1]);
    if (process < 0) {
        close(output[0]);
        std::free(job->path);
        std::free(job);
        return nullptr;
    }
    job->process = process;
    job->output = output[0];
    return job;
}

size_t host_jobs_wait(host_job* const* jobs, size_t count) {
    pollfd watched[HOST_JOBS_LIMIT];
    size_t place[HOST_JOBS_LIMIT];
    for (;;) {
        nfds_t watching = 0;
        for (size_t i = 0; i < count && watching < HOST_JOBS_LIMIT; ++i) {
            if (jobs[i]->output < 0)
                return i;
            watched[watching] = {jobs[i]->output, POLLIN, 0};
            place[watching++] = i;
        }
        if (poll(watched, watching, -1) < 0) {
            if (errno == EINTR)
                continue;
            // Without poll, the first job is read to its end.
            watched[0].revents = POLLIN;
        }
        for (nfds_t w = 0; w < watching; ++w) {
            if (watched[w].revents == 0)
                continue;
            host_job* job = jobs[place[w]];
            char bytes[JOB_READ_SIZE];
            ssize_t got = read(job->output, bytes, sizeof bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                size_t kept = job->size + static_cast<size_t>(got) > JOB_OUTPUT_LIMIT ? JOB_OUTPUT_LIMIT - job->size
                                                                                      : static_cast<size_t>(got);
                char* grown = kept > 0 ? static_cast<char*>(std::realloc(job->text, job->size + kept + 1)) : nullptr;
                if (grown != nullptr) {
                    std::memcpy(grown + job->size, bytes, kept);
                    job->size += kept;
                    grown[job->size] = '\0';
                    job->text = grown;
                }
                continue;
            }
            close(job->output);
            job->output = -1;
            int status = 0;
            while (waitpid(job->process, &status, 0) < 0 && errno == EINTR) {
            }
            job->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return place[w];
        }
    }
}

int host_job_status(const host_job* job) {
    return job->status;
}

const char* host_job_output(const host_job* job) {
    return job->text != nullptr ? job->text : "";
}

void host_job_free(host_job* job) {
    std::free(job->text);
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
