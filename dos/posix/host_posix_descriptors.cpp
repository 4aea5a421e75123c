// Host primitives for POSIX systems: the processes made before the walk (the checkers, the job
// servers), each with a socket of its own, and a message and descriptors handed with it, in one
// piece, over such a socket and back.
#include "host_posix_job_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host_posix_parts.h"

// Carries whole messages, with open descriptors attached, between the walk's process and the
// processes it forks beforehand. fork_with_socket gives each such process one end of a socket
// pair; the send and receive functions then work over that pair in either direction. Both size
// their control buffer by REQUEST_DESCRIPTORS, so the two sides must agree on it. A process learns
// that its peer is gone when the peer's last copy of the other end closes, which is why unused
// ends are closed promptly.
bool make_pipe(int ends[2]) {
#if defined(__linux__) && !defined(QUORBE_POSIX_ONLY)
    return pipe2(ends, O_CLOEXEC) == 0;
#else
    // Only the walk's thread forks, so no other process can start between the pipe and the flags.
    if (pipe(ends) != 0)
        return false;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

bool for_want_of_resources(int error) {
    return error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
}

pid_t fork_with_socket(const int* held, size_t count, int* end) {
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one receive and needs no
    // length prefix.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    pid_t process = fork();
    if (process == 0) {
        // fork copied these ends too; left open here, they would keep older processes from seeing
        // the parent's end close.
        for (size_t i = 0; i < count; ++i)
            close(held[i]);
        close(ends[0]);
        *end = ends[1];
        return 0;
    }
    close(ends[1]);
    if (process < 0) {
        close(ends[0]);
        return -1;
    }
    *end = ends[0];
    return process;
}

bool send_with_descriptors(int socket, const void* bytes, size_t size, const int* fds, size_t count) {
    char control[CMSG_SPACE(REQUEST_DESCRIPTORS * sizeof(int))] = {};
    iovec part{const_cast<void*>(bytes), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (count > 0) {
        message.msg_control = control;
        // The space counts trailing padding, cmsg_len does not: with 3 descriptors on 64-bit
        // Linux, 32 bytes against 28.
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    }
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure, not a SIGPIPE that would end the
    // process.
    ssize_t sent;
    do
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

ssize_t receive_with_descriptors(int socket, void* bytes, size_t size, int* fds, size_t* count, bool wait) {
    char control[CMSG_SPACE(REQUEST_DESCRIPTORS * sizeof(int))];
    iovec part{bytes, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    while (got < 0 && errno == EINTR);
    *count = 0;
    // Set even when the receive failed, so the caller never reads stale descriptor numbers.
    std::fill(fds, fds + REQUEST_DESCRIPTORS, -1);
    if (got < 0)
        return got;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // The payload length gives the count: on 64-bit Linux, (28 - 16) / 4 = 3.
        size_t held = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < held; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (*count < REQUEST_DESCRIPTORS)
                fds[(*count)++] = fd;
            else
                close(fd);
        }
    }
    return got;
}
