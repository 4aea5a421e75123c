// Host primitives for POSIX systems: another program run to its end, its input fed and its output
// and errors read as it goes, so that neither side waits on a full pipe.
#include "dos/host.h"
#include "host_posix_parts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The status of a child whose program could not be run.
constexpr int NOT_RUN = 127;

// How much one read takes.
constexpr size_t READ_SIZE = 65536;

// Closes every descriptor of the list that is open.
void close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

}  // namespace

bool read_appending(int& fd, char*& text, size_t& size, size_t limit) {
    char chunk[READ_SIZE];
    ssize_t got;
    do
        got = read(fd, chunk, sizeof chunk);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        close(fd);
        fd = -1;
        return false;
    }
    // What is past the limit is read and dropped, so that the writer never waits.
    size_t kept = size + static_cast<size_t>(got) > limit ? limit - size : static_cast<size_t>(got);
    char* grown = kept > 0 ? static_cast<char*>(std::realloc(text, size + kept + 1)) : nullptr;
    if (grown != nullptr) {
        std::memcpy(grown + size, chunk, kept);
        size += kept;
        grown[size] = '\0';
        text = grown;
    }
    return true;
}

bool host_run_program(const host_folder* folder, const char* const* arguments, const char* input, size_t size,
                      host_program_run* run) {
    *run = {-1, nullptr, 0, nullptr};
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        close_all({in[0], in[1], out[0], out[1], err[0], err[1]});
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0 ||
            fchdir(folder->fd) != 0)
            _exit(NOT_RUN);
        close_all({in[0], in[1], out[0], out[1], err[0], err[1]});
        execvp(arguments[0], const_cast<char* const*>(arguments));
        _exit(NOT_RUN);
    }
    close_all({in[0], out[1], err[1]});
    if (child < 0) {
        close_all({in[1], out[0], err[0]});
        return false;
    }
    // The input goes in while the output comes out; a program that stops reading ends the input.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    int feed = size > 0 ? in[1] : -1;
    if (feed < 0)
        close(in[1]);
    // All a program writes is kept.
    constexpr size_t NO_LIMIT = static_cast<size_t>(-1) / 2;
    char* output = nullptr;
    size_t output_size = 0;
    char* errors = nullptr;
    size_t errors_size = 0;
    size_t fed = 0;
    while (feed >= 0 || out[0] >= 0 || err[0] >= 0) {
        pollfd watched[3] = {{feed, POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(watched, 3, -1) < 0 && errno != EINTR)
            break;
        if (feed >= 0 && watched[0].revents != 0) {
            ssize_t put = write(feed, input + fed, size - fed);
            if (put > 0)
                fed += static_cast<size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || fed == size) {
                close(feed);
                feed = -1;
            }
        }
        if (out[0] >= 0 && watched[1].revents != 0)
            read_appending(out[0], output, output_size, NO_LIMIT);
        if (err[0] >= 0 && watched[2].revents != 0)
            read_appending(err[0], errors, errors_size, NO_LIMIT);
    }
    close_all({feed, out[0], err[0]});
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run->status == NOT_RUN) {
        std::free(output);
        std::free(errors);
        return false;
    }
    run->output = output != nullptr ? output : strdup("");
    run->output_size = output_size;
    if (errors != nullptr)
        errors[std::strcspn(errors, "\n")] = '\0';
    run->first_error = errors != nullptr ? errors : strdup("");
    return true;
}

void host_program_run_free(host_program_run* run) {
    std::free(run->output);
    std::free(run->first_error);
    run->output = run->first_error = nullptr;
}
