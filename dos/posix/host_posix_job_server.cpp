// Host primitives for POSIX systems: a job server, a small process made before a walk that forks
// each job it is handed, with the job's pipe ends and folder, and tells how each started and ended.
#include "dos/host.h"
#include "host_posix_job_messages.h"
#include "host_posix_parts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pipe that SIGCHLD writes to, so that the wait for a request sees a job end.
int child_ended[2] = {-1, -1};

void note_child_ended(int) {
    int saved = errno;
    constexpr char MARK = 0;
    (void)!write(child_ended[1], &MARK, 1);
    errno = saved;
}

// Sends a report to the parent, with count descriptors; false when the parent is gone.
bool send_report(int socket, report_kind kind, pid_t process, int value, const int* fds = nullptr, size_t count = 0) {
    job_report report{kind, static_cast<int32_t>(process), static_cast<int32_t>(value)};
    return send_with_descriptors(socket, &report, sizeof report, fds, count);
}

// Tells the parent of every job that has ended; false when the parent is gone.
bool report_endings(int socket) {
    char drained[64];
    while (read(child_ended[0], drained, sizeof drained) > 0) {
    }
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0)
        if (!send_report(socket, ENDED, ended, status))
            return false;
    return true;
}

// Receives a request and forks its job, telling the parent how; false at the socket's end. A fork
// that finds no process for now is tried again once a job of this server has ended; with none,
// the job's descriptors go back to the parent with the reason.
bool serve_request(int socket) {
    alignas(job_request) static char request[REQUEST_SIZE];
    int fds[REQUEST_DESCRIPTORS];
    size_t handed = 0;
    ssize_t got = receive_with_descriptors(socket, request, sizeof request, fds, &handed, true);
    if (got <= 0)
        return false;
    job_request head{};
    std::memcpy(&head, request, std::min(sizeof head, static_cast<size_t>(got)));
    size_t expected = sizeof head + head.context_size + head.path_size;
    bool whole = static_cast<size_t>(got) >= sizeof head && static_cast<size_t>(got) == expected &&
                 head.context_size <= JOB_CONTEXT_LIMIT && head.path_size > 0 && request[expected - 1] == '\0' &&
                 handed == (head.has_folder != 0 ? REQUEST_DESCRIPTORS : REQUEST_DESCRIPTORS - 1);
    pid_t process = -1;
    int error = EINVAL;
    while (whole) {
        process = fork();
        error = errno;
        if (process >= 0 || !fork_may_work_later(error))
            break;
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
        }
        if (ended < 0 || !send_report(socket, ENDED, ended, status))
            break;
    }
    if (process == 0) {
        signal(SIGCHLD, SIG_DFL);
        for (int fd : {socket, child_ended[0], child_ended[1]})
            close(fd);
        char* path = request + sizeof head + head.context_size;
        run_job(fds[0], fds[1], fds[2], fds[3], path, head.entry, request + sizeof head);
    }
    bool told = process > 0 ? send_report(socket, STARTED, process, 0)
                            : send_report(socket, NOT_STARTED, -1, error, fds, handed);
    for (size_t i = 0; i < handed; ++i)
        close(fds[i]);
    return told;
}

}  // namespace

[[noreturn]] void serve_jobs(int socket) {
    // The server writes nothing; it holds none of the parent's output open once the parent ends.
    int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            dup2(nothing, fd);
        if (nothing > STDERR_FILENO)
            close(nothing);
    }
    if (!make_pipe(child_ended))
        _exit(1);
    for (int fd : child_ended)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = note_child_ended;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
    for (;;) {
        pollfd watched[2] = {{socket, POLLIN, 0}, {child_ended[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[1].revents != 0 && !report_endings(socket))
            break;
        if (watched[0].revents != 0 && !serve_request(socket))
            break;
    }
    _exit(0);
}
