// Test support: scratch directories, whole-file reads and writes, and runs of the built programs.
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

const std::string BANNER = dos_text(
    "\n\xB0\xB1\xB2\xDB Quorbe 2.3 \xDB\xB2\xB1\xB0\n\n"
    "Expands every tab to the blanks that reach the next 8-column stop and\n"
    "drops the blanks and tabs at the ends of lines; lines end in CR LF.\n"
    "The named text file is rewritten in place.\n"
    "Usage:  QUORBE  Myfile.TXT\n"
    "\n");

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorbe-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> scratch_dir::entries(const std::string& sub) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? path_ : path_ + "/" + sub))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

namespace {

// Reads everything from fd until end of file.
std::string drain(int fd) {
    std::string bytes;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return bytes;
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const run_options& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        std::abort();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (options.close_input)
            close(STDIN_FILENO);
        if (options.close_output)
            close(STDOUT_FILENO);
        signal(SIGPIPE, SIG_DFL);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(127);
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input goes in from its own thread, so that a program that stops reading cannot block us.
    std::thread feeder([fd = in[1], input = options.input] {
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
    std::thread error_reader([&errors, fd = err[0]] { errors = drain(fd); });
    run_result result;
    result.output = drain(out[0]);
    error_reader.join();
    feeder.join();
    result.errors = errors;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

live_program start_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        std::abort();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    live_program started;
    started.pid = fork();
    if (started.pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        if (chdir(directory.c_str()) != 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    started.input = in[1];
    started.output = out[0];
    return started;
}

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
    close(program.input);
    output += drain(program.output);
    int status = 0;
    while (waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

run_options in_dir(const std::string& directory, const std::string& input) {
    run_options options;
    options.directory = directory;
    options.input = input;
    return options;
}

std::string quorbe_binary() {
    return QUORBE_BINARY;
}

std::string faulty_binary() {
    return QUORBE_FAULTY_BINARY;
}

std::string dos_text(const std::string& text) {
    std::string widened;
    for (char c : text) {
        if (c == '\n')
            widened += '\r';
        widened += c;
    }
    return widened;
}

std::string converting(const std::string& name) {
    return dos_text("Converting tabs to spaces in " + name + " ...\n");
}
