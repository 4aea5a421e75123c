// Test support on POSIX hosts: runs of the built programs through fork and exec, with pipes.
#include "support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads everything from fd until end of file.
std::string drain(int fd) {
    std::string bytes;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
        // A read broken off by a signal is tried again. Another error ends the loop, and the bytes
        // read so far are still returned.
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
    // The descriptor belongs to this function once it is passed in, so callers must not close it
    // again.
    close(fd);
    return bytes;
}

// The first of the users a confined run may be; each test process takes its own.
constexpr unsigned CONFINED_USER_BASE = 40000;
// User ids run from 40000 to 59999: process 61234 gets 40000 + 61234 % 20000 = 41234.
constexpr unsigned CONFINED_USER_SPAN = 20000;

// The descriptors nftw may hold open at once.
constexpr int WALK_DESCRIPTORS = 16;

// Gives one entry of a tree to the confined user.
int give_entry(const char* path, const struct stat*, int, FTW*) {
    // lchown changes a symbolic link itself and not its target. A result other than 0 stops the
    // walk and becomes nftw's own result.
    return lchown(path, confined_user(), confined_user()) == 0 ? 0 : -1;
}

}  // namespace

unsigned confined_user() {
    // Chosen once, so that the children of the test process are the same user.
    static const unsigned user = CONFINED_USER_BASE + static_cast<unsigned>(getpid()) % CONFINED_USER_SPAN;
    return user;
}

// Only root can give files away, so for other users this does nothing. FTW_PHYS keeps the walk
// from following links out of the tree.
void give_to_confined_user(const std::string& path) {
    if (geteuid() == 0) {
        ASSERT_EQ(nftw(path.c_str(), give_entry, WALK_DESCRIPTORS, FTW_PHYS), 0) << path;
    }
}

// Falls back to the path it was given whenever no copy is needed or none can be made.
std::string confined_program(const std::string& program) {
    if (geteuid() != 0)
        return program;
    // A folder of the test process's own, which every user may enter, for copies of the programs:
    // the build may lie where only root can reach it.
    static std::string folder;
    if (folder.empty()) {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array. It makes
        // the folder with mode 0700, hence the chmod.
        char made[] = "/tmp/quorbe-programs-XXXXXX";
        if (mkdtemp(made) == nullptr || chmod(made, 0755) != 0)
            return program;
        // Set only once the folder is ready, so a failed attempt is made afresh on the next call.
        folder = made;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
    std::string copy = folder + "/" + program.substr(program.rfind('/') + 1);
    std::error_code error;
    if (!std::filesystem::exists(copy, error)) {
        std::filesystem::copy_file(program, copy, error);
        if (error || chmod(copy.c_str(), 0755) != 0)
            return program;
    }
    return copy;
}

run_result run_tree_in(const std::string& directory, const std::vector<std::string>& arguments, run_options options) {
    // options is this function's own copy, so a caller can use the same options for several runs
    // without the user change being wrapped twice.
    options.directory = directory;
    if (options.program.empty())
        options.program = tree_binary();
    if (geteuid() == 0) {
        options.program = confined_program(options.program);
        give_to_confined_user(directory);
        std::function<bool()> then = options.prepare_child;
        gid_t user = confined_user();
        options.prepare_child = [then, user] {
            // The order matters: after setuid the process no longer has the right to change its
            // groups. The caller's own preparation comes last and so runs as the confined user.
            return setgroups(1, &user) == 0 && setgid(user) == 0 && setuid(user) == 0 && (!then || then());
        };
    }
    run_result result = run_program(options.program, arguments, options);
    expect_records_of_the_manual(arguments, result);
    return result;
}

std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> command;
#ifdef QUORBE_EMULATOR
    // The programs built here, and copies of them, are for another processor and run through its
    // emulator; the host's own programs (groff, setfacl) run as they are.
    std::string name = program.substr(program.rfind('/') + 1);
    if (name == "quorbe" || name == "quorbe_faulty" || name == "quorbe-tree" || name == "quorbe_tree_faulty")
        command.push_back(QUORBE_EMULATOR);
#endif
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string shell_command(const std::string& program) {
    std::string line;
    for (const std::string& word : program_command(program, {}))
        line += (line.empty() ? "'" : " '") + word + "'";
    return line;
}

bool under_emulator() {
#ifdef QUORBE_EMULATOR
    return true;
#else
    return false;
#endif
}

void exec_program(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = program_command(program, arguments);
    std::vector<char*> argv;
    // argv points into the strings of command, which must stay alive and unchanged until execv.
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the atexit handlers inherited from the test
    // process, one of which would remove the folder of program copies.
    _exit(127);
}

run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const run_options& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        std::abort();
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The child must not keep in[1]: while it held a write end of its own input, it would
        // never see end of file there.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (!options.input_file.empty()) {
            int file = open(options.input_file.c_str(), O_RDONLY);
            if (file < 0 || dup2(file, STDIN_FILENO) < 0)
                _exit(127);
            close(file);
        }
        if (options.close_input)
            close(STDIN_FILENO);
        if (options.close_output)
            close(STDOUT_FILENO);
        // An ignored signal stays ignored across exec, and the feeder thread below ignores SIGPIPE
        // for the whole test process.
        signal(SIGPIPE, SIG_DFL);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(127);
        if (options.file_size_limit >= 0) {
            // With the signal ignored, a write past the limit fails with an error instead of
            // killing the program.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Runs after the folder change and the limit, so a change of user here does not affect
        // those steps.
        if (options.prepare_child && !options.prepare_child())
            _exit(CHILD_REFUSED);
        exec_program(program, arguments);
    }
    // The parent drops the child's ends; with a write end still open here, drain would never meet
    // end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input goes in from its own thread, so that a program that stops reading cannot block us.
    std::thread feeder([fd = in[1], input = options.input] {
        // Makes a write to a program that has ended fail, which ends the loop, instead of killing
        // the tests.
        signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < input.size()) {
            ssize_t put = write(fd, input.data() + done, input.size() - done);
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        close(fd);
    });
    std::string errors;
    // Both outputs are read at once, since a program blocked on a full error pipe would never
    // finish its standard output.
    std::thread error_reader([&errors, fd = err[0]] { errors = drain(fd); });
    run_result result;
    result.output = drain(out[0]);
    error_reader.join();
    feeder.join();
    result.errors = errors;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Ending by a signal gives -1, which no exit status can be.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Standard error is not redirected. The caller ends the run with finish_program, which closes both
// pipes and reaps the child.
live_program start_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        std::abort();
    live_program started;
    started.pid = fork();
    if (started.pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        if (chdir(directory.c_str()) != 0)
            _exit(127);
        exec_program(program, arguments);
    }
    close(in[0]);
    close(out[1]);
    started.input = in[1];
    started.output = out[0];
    return started;
}

// Gives back whatever came, even if text never did within two seconds. Bytes read beyond text are
// included, so a later read does not see them again.
std::string read_until(live_program& program, const std::string& text) {
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{program.output, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0)
            continue;
        char chunk[256];
        ssize_t got = read(program.output, chunk, sizeof chunk);
        if (got <= 0)
            break;
        output.append(chunk, static_cast<size_t>(got));
    }
    return output;
}

int finish_program(live_program& program, std::string& output) {
    // Closed first, so that a program waiting for input meets end of file and can end; otherwise
    // the drain could wait forever.
    close(program.input);
    output += drain(program.output);
    int status = 0;
    while (waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void prepare_test_host() {}
