// Test support: scratch directories, whole-file reads and writes, and runs of the built programs.
#ifndef QUORBE_TESTS_SUPPORT_H
#define QUORBE_TESTS_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A fresh directory under the system's temporary directory, removed with everything in it.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    // Gives the directory's absolute path.
    const std::string& path() const { return path_; }

    // Gives the absolute path of name inside the directory.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Gives the names of the directory's entries, sorted, without . and ..
    std::vector<std::string> entries(const std::string& sub = "") const;

private:
    std::string path_;
};

// A table-driven test whose every row runs in a scratch directory of its own.
template <class Row>
class scratch_test : public testing::TestWithParam<Row> {
protected:
    scratch_dir dir;
};

// Names each row of a table after its name field.
struct row_name {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

// Writes bytes to a new or emptied file, making the directories above it when they are missing.
void write_file(const std::string& path, const std::string& bytes);

// Gives the whole content of a file; "<missing>" when it cannot be read.
std::string read_file(const std::string& path);

// How a program run ended and what it wrote to standard output.
struct run_result {
    int status = -1;     // the exit status, or -1 when a signal ended it
    std::string output;  // standard output, byte for byte
    std::string errors;  // standard error, which should stay empty
};

// What to change for one run of a program.
struct run_options {
    std::string directory;      // working directory; the current one when empty
    std::string input;          // bytes on standard input, then end of file
    long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, when not negative
    bool close_input = false;   // start with standard input closed
    bool close_output = false;  // start with standard output closed
    std::string input_file;     // standard input read from this file instead of the bytes
    std::string program;        // for run_tree_in: the tree companion's build to run, when not the plain one
#ifndef _WIN32
    // Runs in the child before the program starts, in its working directory; when it gives
    // false the child ends with CHILD_REFUSED instead.
    std::function<bool()> prepare_child;
#endif
};

// The exit status of a child whose preparation the host refused.
constexpr int CHILD_REFUSED = 77;

// Gives the options for a run in directory with input on standard input.
run_options in_dir(const std::string& directory, const std::string& input = "");

// Runs program with arguments, waits for it and gives its status and output.
run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const run_options& options = {});

#ifdef _WIN32
// Runs program with exactly the command line given (its own name first, as Windows passes it).
run_result run_command_line(const std::string& program, const std::string& line, const run_options& options = {});

// Reads all that an open handle gives, a pipe until its writer is gone or a file to its end,
// then closes it.
std::string read_and_close(void* handle);
#else
// A program started with pipes on its standard input and output, for a conversation with it.
struct live_program {
    int pid = -1;
    int input = -1;   // writes go to its standard input
    int output = -1;  // reads come from its standard output
};

// Gives the words that start program with arguments: the programs built here go through the
// emulator when they are built for another processor.
std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& arguments);

// Gives the words that start program, as program_command gives them, quoted for a shell.
std::string shell_command(const std::string& program);

// Tells whether the programs built here run through an emulator (qemu-user).
bool under_emulator();

// Replaces the calling process (a forked child) with program and arguments; exits 127 on failure.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& arguments);

// Starts program with arguments in directory.
live_program start_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory);

// Reads the program's output until it holds text or two seconds pass; gives all read so far.
std::string read_until(live_program& program, const std::string& text);

// Closes the program's input, reads the rest of its output and gives its exit status.
int finish_program(live_program& program, std::string& output);
#endif

// Runs the tree companion with arguments in directory. On POSIX as root the run is a user's of its
// own, who owns directory and all it holds and owns nothing else, so that a walk that climbed out
// of directory could change nothing there; options.prepare_child runs after the switch.
run_result run_tree_in(const std::string& directory, const std::vector<std::string>& arguments,
                       run_options options = {});

// Holds every record of a run of the tree companion with arguments to the forms its manual gives.
void expect_records_of_the_manual(const std::vector<std::string>& arguments, const run_result& result);

#ifndef _WIN32
// The user a confined run of the tree companion is, and whose group it is.
unsigned confined_user();

// Gives path and everything beneath it to the confined user, as a confined run does.
void give_to_confined_user(const std::string& path);

// Gives a copy of the built program that the confined user can run, wherever the build lies (the
// program itself when not run by root).
std::string confined_program(const std::string& program);
#endif

// Readies the host for a test program: on Windows a crash must end it with a failure status.
void prepare_test_host();

// Gives the path of the built program.
std::string quorbe_binary();

// Gives the path of the built tree companion, quorbe-tree.
std::string tree_binary();

// Gives the path of the program built with faults that can be asked for on its command line.
std::string faulty_binary();

#ifndef _WIN32
// Gives the path of the tree companion built with a shell command run right before its first
// conversion starts, the command being its first argument.
std::string faulty_tree_binary();
#endif

// Gives text with every line feed widened to carriage return and line feed.
std::string dos_text(const std::string& text);

// The constants below are inline, so that every file that builds its own constants from them
// sees them made first, whatever order the files are initialised in.

// What goes before a work file's name when the input has no directory: "./" or ".\\".
#ifdef _WIN32
inline const std::string CURRENT_DIRECTORY_PREFIX = ".\\";
#else
inline const std::string CURRENT_DIRECTORY_PREFIX = "./";
#endif

// The banner the program prints before its early failures, as it reaches standard output.
inline const std::string BANNER = dos_text("\n\xB0\xB1\xB2\xDB Quorbe 2.3 \xDB\xB2\xB1\xB0\n\n"
                                           "Expands every tab to the blanks that reach the next 8-column stop and\n"
                                           "drops the blanks and tabs at the ends of lines; lines end in CR LF.\n"
                                           "The named text file is rewritten in place.\n"
                                           "Usage:  QUORBE  Myfile.TXT\n"
                                           "\n");

// Gives the progress line the program prints for the file name, as it reaches standard output.
std::string converting(const std::string& name);

#endif
