// Host primitives for POSIX systems: another program, found on the PATH's absolute entries and
// started by its full path, run to its end, its input fed and its output and errors read as it
// goes, so that neither side waits on a full pipe.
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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How much one read takes.
constexpr size_t READ_SIZE = 65536;

// Closes every descriptor of the list that is open.
void close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

// Where a started program's child holds the end that tells of a failed exec, past its streams.
constexpr int TOLD = 3;

// Closes every descriptor from first on, in a child about to exec.
void close_from(int first) {
#if defined(__linux__) && defined(SYS_close_range) && !defined(QUORBE_POSIX_ONLY)
    if (syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
#endif
    long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < limit; ++fd)
        close(static_cast<int>(fd));
}

// Gives the text of the host's error, as malloc makes it.
char* error_text(int error) {
    return strdup(std::strerror(error));
}

}  // namespace

bool host_variable(const char* name, char* value, size_t size) {
    const char* found = std::getenv(name);
    if (found == nullptr || std::strlen(found) >= size)
        return false;
    std::memcpy(value, found, std::strlen(found) + 1);
    return true;
}

bool host_find_program(const char* name, char* path, size_t size) {
    const char* search = std::getenv("PATH");
    std::vector<char> fallback;
    if (search == nullptr) {
        // No PATH: the system's own default, as the shell takes it.
        fallback.resize(confstr(_CS_PATH, nullptr, 0) + 1, '\0');
        confstr(_CS_PATH, fallback.data(), fallback.size());
        search = fallback.data();
    }
    size_t name_length = std::strlen(name);
    for (const char* entry = search;; ++entry) {
        const char* end = std::strchr(entry, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - entry) : std::strlen(entry);
        // Only an absolute entry is looked in: any other names the current folder, wherever that is.
        bool slash = length > 0 && entry[length - 1] == '/';
        if (length > 0 && entry[0] == '/' && length + 1 + name_length < size) {
            std::memcpy(path, entry, length);
            if (!slash)
                path[length++] = '/';
            std::memcpy(path + length, name, name_length + 1);
            struct stat facts;
            if (stat(path, &facts) == 0 && S_ISREG(facts.st_mode) && access(path, X_OK) == 0)
                return true;
        }
        if (end == nullptr)
            return false;
        entry = end;
    }
}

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

// Gives the length of the name of an environment entry, NAME=value, or of a change, NAME.
size_t name_length(const char* entry) {
    const char* equals = std::strchr(entry, '=');
    return equals != nullptr ? static_cast<size_t>(equals - entry) : std::strlen(entry);
}

// Gives this program's environment with the changes made ("NAME=value" sets, "NAME" removes),
// ended by a null.
std::vector<char*> changed_environment(const char* const* changes) {
    auto changed = [changes](const char* entry) {
        size_t length = name_length(entry);
        for (const char* const* change = changes; *change != nullptr; ++change)
            if (name_length(*change) == length && std::memcmp(*change, entry, length) == 0)
                return true;
        return false;
    };
    std::vector<char*> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (!changed(*entry))
            environment.push_back(*entry);
    for (const char* const* change = changes; *change != nullptr; ++change)
        if (std::strchr(*change, '=') != nullptr)
            environment.push_back(const_cast<char*>(*change));
    environment.push_back(nullptr);
    return environment;
}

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

// Starts the program in folder with its pipes, the environment given; 0 when it started, else
// the error that kept it from starting.
int start_program(const host_folder* folder, const char* program, const char* const* arguments,
                  char* const* environment, running_program& running) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // The child writes the error of a failed exec here; its end closes at a successful one.
    int told[2] = {-1, -1};
    if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err) || !make_pipe(told)) {
        int error = errno;
        close_all({in[0], in[1], out[0], out[1], err[0], err[1], told[0], told[1]});
        return error;
    }
    pid_t child = fork();
    if (child == 0) {
        // The program is given its three streams and no other descriptor: not even one that this
        // program was itself given open by its parent. The end that tells of a failed exec is
        // closed on exec; the folder is entered before its descriptor can be taken for that end.
        bool ready = dup2(in[0], STDIN_FILENO) >= 0 && dup2(out[1], STDOUT_FILENO) >= 0 &&
                     dup2(err[1], STDERR_FILENO) >= 0 && fchdir(folder->fd) == 0 && dup2(told[1], TOLD) >= 0 &&
                     fcntl(TOLD, F_SETFD, FD_CLOEXEC) == 0;
        if (ready) {
            close_from(TOLD + 1);
            execve(program, const_cast<char* const*>(arguments), environment);
        }
        int error = errno;
        ssize_t written = write(ready ? TOLD : told[1], &error, sizeof error);
        _exit(written == static_cast<ssize_t>(sizeof error) ? 1 : 2);
    }
    int error = errno;
    close_all({in[0], out[1], err[1], told[1]});
    if (child < 0) {
        close_all({in[1], out[0], err[0], told[0]});
        return error;
    }
    int exec_error = 0;
    ssize_t got;
    do
        got = read(told[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    close(told[0]);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        close_all({in[1], out[0], err[0]});
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return exec_error;
    }
    // The input goes in while the output comes out; a program that stops reading ends the input.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    running.child = child;
    running.feed = running.size > 0 ? in[1] : -1;
    if (running.feed < 0)
        close(in[1]);
    running.out = out[0];
    running.err = err[0];
    return 0;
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

// Waits for the program's end and puts what it gave in *run.
void finish_program(running_program& program, host_program_run* run) {
    close_all({program.feed, program.out, program.err});
    int status = 0;
    while (waitpid(program.child, &status, 0) < 0 && errno == EINTR) {
    }
    bool exited = WIFEXITED(status);
    run->end = exited ? program_end::exited : program_end::signalled;
    run->status = exited ? WEXITSTATUS(status) : WTERMSIG(status);
    run->output = program.output != nullptr ? program.output : strdup("");
    run->output_size = program.output_size;
    run->errors = program.errors != nullptr ? program.errors : strdup("");
}

}  // namespace

void host_run_program(const host_folder* folder, const char* program, const char* const* arguments,
                      const char* const* changes, const char* input, size_t size, host_program_run* run) {
    host_run_programs(folder, program, &arguments, changes, &input, &size, 1, run);
}

bool host_variables_named(const char* prefix) {
    size_t length = std::strlen(prefix);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, prefix, length) == 0)
            return true;
    return false;
}

void host_run_programs(const host_folder* folder, const char* program, const char* const* const* arguments,
                       const char* const* changes, const char* const* inputs, const size_t* sizes, size_t count,
                       host_program_run* runs) {
    std::vector<char*> environment = changed_environment(changes);
    std::vector<running_program> programs(count);
    for (size_t i = 0; i < count; ++i) {
        programs[i].input = inputs[i];
        programs[i].size = sizes[i];
        int error = start_program(folder, program, arguments[i], environment.data(), programs[i]);
        runs[i] = {program_end::exited, 0, nullptr, 0, nullptr};
        if (error != 0) {
            runs[i] = {for_want_of_resources(error) ? program_end::busy : program_end::not_started, error, strdup(""),
                       0, error_text(error)};
        }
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
    for (size_t i = 0; i < count; ++i)
        if (programs[i].child >= 0)
            finish_program(programs[i], &runs[i]);
}

void host_program_run_free(host_program_run* run) {
    std::free(run->output);
    std::free(run->errors);
    run->output = run->errors = nullptr;
}
