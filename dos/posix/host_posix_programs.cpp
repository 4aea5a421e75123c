// Host primitives for POSIX systems: another program run to its end, its input fed and its output
// and errors read as it goes, so that neither side waits on a full pipe.
#include "dos/host.h"
#include "host_posix_parts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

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

namespace {

// A program running: its process, its input still to feed, and its output and errors as read.
struct running_program {
    pid_t child = -1;
    int feed = -1;
    int out = -1;
    int err = -1;
    const char* input = nullptr;
    size_t size = 0;
    size_t fed = 0;
    char* output = nullptr;
    size_t output_size = 0;
    char* errors = nullptr;
    size_t errors_size = 0;
};

// Starts the program in folder with its pipes; false when it cannot be started.
bool start_program(const host_folder* folder, const char* const* arguments, running_program& program) {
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
    program.child = child;
    program.feed = program.size > 0 ? in[1] : -1;
    if (program.feed < 0)
        close(in[1]);
    program.out = out[0];
    program.err = err[0];
    return true;
}

// Tells whether the program still has a pipe to feed or read.
bool still_open(const running_program& program) {
    return program.feed >= 0 || program.out >= 0 || program.err >= 0;
}

// Feeds the program and reads what it wrote, as poll found them ready.
void serve(running_program& program, const pollfd* watched) {
    // All a program writes is kept.
    constexpr size_t NO_LIMIT = static_cast<size_t>(-1) / 2;
    if (program.feed >= 0 && watched[0].revents != 0) {
        ssize_t put = write(program.feed, program.input + program.fed, program.size - program.fed);
        if (put > 0)
            program.fed += static_cast<size_t>(put);
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || program.fed == program.size) {
            close(program.feed);
            program.feed = -1;
        }
    }
    if (program.out >= 0 && watched[1].revents != 0)
        read_appending(program.out, program.output, program.output_size, NO_LIMIT);
    if (program.err >= 0 && watched[2].revents != 0)
        read_appending(program.err, program.errors, program.errors_size, NO_LIMIT);
}

// Waits for the program's end and puts what it gave in *run; false when it could not be run.
bool finish_program(running_program& program, host_program_run* run) {
    close_all({program.feed, program.out, program.err});
    int status = 0;
    while (waitpid(program.child, &status, 0) < 0 && errno == EINTR) {
    }
    run->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run->status == NOT_RUN) {
        std::free(program.output);
        std::free(program.errors);
        return false;
    }
    run->output = program.output != nullptr ? program.output : strdup("");
    run->output_size = program.output_size;
    if (program.errors != nullptr)
        program.errors[std::strcspn(program.errors, "\n")] = '\0';
    run->first_error = program.errors != nullptr ? program.errors : strdup("");
    return true;
}

}  // namespace

bool host_run_program(const host_folder* folder, const char* const* arguments, const char* input, size_t size,
                      host_program_run* run) {
    return host_run_programs(folder, arguments, &input, &size, 1, run);
}

bool host_run_programs(const host_folder* folder, const char* const* arguments, const char* const* inputs,
                       const size_t* sizes, size_t count, host_program_run* runs) {
    std::vector<running_program> programs(count);
    bool started = true;
    for (size_t i = 0; i < count; ++i) {
        runs[i] = {-1, nullptr, 0, nullptr};
        programs[i].input = inputs[i];
        programs[i].size = sizes[i];
        started = started && start_program(folder, arguments, programs[i]);
    }
    std::vector<pollfd> watched(3 * count);
    while (std::any_of(programs.begin(), programs.end(), still_open)) {
        for (size_t i = 0; i < count; ++i) {
            watched[3 * i] = {programs[i].feed, POLLOUT, 0};
            watched[3 * i + 1] = {programs[i].out, POLLIN, 0};
            watched[3 * i + 2] = {programs[i].err, POLLIN, 0};
        }
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < count; ++i)
            serve(programs[i], &watched[3 * i]);
    }
    bool ran = started;
    for (size_t i = 0; i < count; ++i) {
        if (programs[i].child < 0)
            continue;
        bool finished = finish_program(programs[i], &runs[i]);
        ran = ran && finished;
    }
    if (!ran)
        for (size_t i = 0; i < count; ++i)
            host_program_run_free(&runs[i]);
    return ran;
}

void host_program_run_free(host_program_run* run) {
    std::free(run->output);
    std::free(run->first_error);
    run->output = run->first_error = nullptr;
}
