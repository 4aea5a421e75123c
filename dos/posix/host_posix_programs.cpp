// Host primitives for POSIX systems: another program run to its end, its input fed and its output
// and errors read as it goes, so that neither side waits on a full pipe.
#include "dos/host.h"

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

// A text that grows as it is read, with a NUL after it.
struct grown_text {
    char* bytes = nullptr;
    size_t size = 0;
};

// Reads what fd has into text; false at its end or on a failure, fd then closed and -1.
bool read_into(int& fd, grown_text& text) {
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
    auto* grown = static_cast<char*>(std::realloc(text.bytes, text.size + static_cast<size_t>(got) + 1));
    if (grown == nullptr)
        return true;
    std::memcpy(grown + text.size, chunk, static_cast<size_t>(got));
    text.size += static_cast<size_t>(got);
    grown[text.size] = '\0';
    text.bytes = grown;
    return true;
}

// Closes every descriptor of the list that is open.
void close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

}  // namespace

bool host_run_program(const char* directory, const char* const* arguments, const char* input, size_t size,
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
            chdir(directory) != 0)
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
    grown_text output;
    grown_text errors;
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
            read_into(out[0], output);
        if (err[0] >= 0 && watched[2].revents != 0)
            read_into(err[0], errors);
    }
    close_all({feed, out[0], err[0]});
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run->status == NOT_RUN) {
        std::free(output.bytes);
        std::free(errors.bytes);
        return false;
    }
    run->output = output.bytes != nullptr ? output.bytes : strdup("");
    run->output_size = output.size;
    if (errors.bytes != nullptr)
        errors.bytes[std::strcspn(errors.bytes, "\n")] = '\0';
    run->first_error = errors.bytes != nullptr ? errors.bytes : strdup("");
    return true;
}

void host_program_run_free(host_program_run* run) {
    std::free(run->output);
    std::free(run->first_error);
    run->output = run->first_error = nullptr;
}
