// Host primitives for POSIX systems: a pool of checker processes, each handed a folder's
// descriptor and a name over a socket of its own.
#include "dos/host.h"
#include "host_posix_job_messages.h"
#include "host_posix_parts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A checker: its process and the parent's end of its socket, -1 once it has ended.
struct checker_process {
    pid_t process;
    int socket;
};

// Receives the next request and the folder's descriptor handed with it into request (size bytes),
// its length in *got; false at the socket's end.
bool receive_request(int socket, char* request, size_t size, size_t* length, int* folder) {
    int fds[REQUEST_DESCRIPTORS];
    size_t count = 0;
    ssize_t got = receive_with_descriptors(socket, request, size, fds, &count, true);
    if (got <= 0) {
        for (size_t i = 0; i < count; ++i)
            close(fds[i]);
        return false;
    }
    *length = static_cast<size_t>(got);
    *folder = fds[0];
    for (size_t i = 1; i < count; ++i)
        close(fds[i]);
    return true;
}

// What a checker's process does: answers each request handed to it, in order, until the parent
// is done; it never returns.
[[noreturn]] void run_checker(int socket, check_entry entry) {
    static char request[HOST_REQUEST_SIZE];
    char answer[HOST_ANSWER_SIZE];
    size_t length = 0;
    int fd = -1;
    while (receive_request(socket, request, sizeof request, &length, &fd)) {
        host_folder folder{fd};
        // An empty message would read as the end: a request with no folder gets a refusal.
        size_t size = 1;
        answer[0] = '\0';
        if (fd >= 0) {
            size = entry(&folder, request, length, answer);
            close(fd);
        }
        ssize_t sent;
        do
            sent = send(socket, answer, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent < 0)
            break;
    }
    _exit(0);
}

}  // namespace

struct host_checkers {
    std::vector<checker_process> checkers;
};

host_checkers* host_checkers_start(size_t count, check_entry entry) {
    auto* pool = new host_checkers;
    std::vector<int> held;
    for (size_t i = 0; i < count; ++i) {
        int end = -1;
        pid_t process = fork_with_socket(held.data(), held.size(), &end);
        if (process == 0)
            run_checker(end, entry);
        if (process < 0)
            break;
        pool->checkers.push_back({process, end});
        held.push_back(end);
    }
    if (pool->checkers.empty()) {
        delete pool;
        return nullptr;
    }
    return pool;
}

size_t host_checkers_count(const host_checkers* checkers) {
    return checkers->checkers.size();
}

bool host_checkers_send(host_checkers* checkers, size_t checker, const host_folder* folder, const char* request,
                        size_t size) {
    int socket = checkers->checkers[checker].socket;
    if (socket < 0 || size == 0 || size > HOST_REQUEST_SIZE)
        return false;
    return send_with_descriptors(socket, request, size, &folder->fd, 1);
}

long host_checkers_receive(host_checkers* checkers, size_t* checker, char* answer) {
    std::vector<pollfd> watched;
    std::vector<size_t> place;
    for (size_t i = 0; i < checkers->checkers.size(); ++i) {
        if (checkers->checkers[i].socket >= 0) {
            watched.push_back({checkers->checkers[i].socket, POLLIN, 0});
            place.push_back(i);
        }
    }
    for (;;) {
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        for (size_t w = 0; w < watched.size(); ++w) {
            if (watched[w].revents == 0)
                continue;
            *checker = place[w];
            ssize_t got;
            do
                got = recv(watched[w].fd, answer, HOST_ANSWER_SIZE, 0);
            while (got < 0 && errno == EINTR);
            if (got > 0)
                return got;
            // The checker ended: it answers nothing more.
            close(checkers->checkers[*checker].socket);
            checkers->checkers[*checker].socket = -1;
            return -1;
        }
    }
}

void host_checkers_stop(host_checkers* checkers) {
    if (checkers == nullptr)
        return;
    for (checker_process& checker : checkers->checkers) {
        if (checker.socket >= 0)
            close(checker.socket);
        int status = 0;
        while (waitpid(checker.process, &status, 0) < 0 && errno == EINTR) {
        }
    }
    delete checkers;
}
