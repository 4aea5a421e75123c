// What goes between quorbe-tree's process and those it makes before the walk: the requests to a
// job server to fork a job, its reports of how each started and ended, and the handing of
// descriptors with a message, which the checkers use too.
#ifndef QUORBE_DOS_HOST_POSIX_JOB_MESSAGES_H
#define QUORBE_DOS_HOST_POSIX_JOB_MESSAGES_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "dos/host.h"
#include "dos/host_tree.h"

// The most bytes of context a job is handed with.
constexpr size_t JOB_CONTEXT_LIMIT = 256;

// The descriptors a request hands over: the job's input, output and channel, and its folder.
constexpr size_t REQUEST_DESCRIPTORS = 4;

// What a request holds before the context and the path, which ends in a NUL.
struct job_request {
    job_entry entry;
    uint32_t context_size;
    uint32_t path_size;
    uint8_t has_folder;
};

// The longest request.
constexpr size_t REQUEST_SIZE = sizeof(job_request) + JOB_CONTEXT_LIMIT + HOST_PATH_SIZE;

// What a server tells: a job forked (its process); a fork that failed (its error, with the job's
// descriptors handed back, so that another server may fork it); or a job that ended (its process
// and waitpid's status).
enum report_kind : uint8_t { STARTED = 'S', NOT_STARTED = 'F', ENDED = 'E' };
struct job_report {
    uint8_t kind;
    int32_t process;
    int32_t value;
};

// Tells whether a fork that failed with error may work once a process has ended.
inline bool fork_may_work_later(int error) {
    return error == EAGAIN || error == ENOMEM;
}

// Makes a socket pair and forks a process made before the walk, giving fork's result: in the new
// process *end is its end, and the count ends in held (this process's ends of those made before)
// are closed there, so that each sees only this process's end close; here *end is this process's
// end. Gives -1, with nothing left open, where either fails.
pid_t fork_with_socket(const int* held, size_t count, int* end);

// Sends size bytes with count descriptors (at most REQUEST_DESCRIPTORS) in one message; false when
// it cannot be sent.
bool send_with_descriptors(int socket, const void* bytes, size_t size, const int* fds, size_t count);

// Receives one message into bytes (size bytes) and the descriptors handed with it into fds
// (REQUEST_DESCRIPTORS places, -1 past the last; any more are closed), how many in *count, waiting
// for it or not; gives its length, 0 at the socket's end, or -1 (errno says why).
ssize_t receive_with_descriptors(int socket, void* bytes, size_t size, int* fds, size_t* count, bool wait);

// What a job server's process does: forks a job for each request on socket until the parent is
// done, and reports how each started and ended; it never returns.
[[noreturn]] void serve_jobs(int socket);

#endif
