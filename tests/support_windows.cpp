// Test support on Windows: runs of the built programs through CreateProcessW, with pipes.
#include "support.h"

#include <cstdlib>
#include <thread>

#include <windows.h>

namespace {

// Gives a UTF-8 text as UTF-16.
std::wstring widen(const std::string& text) {
    // A length of -1 makes the count include the terminator: "abc" gives 4, and pop_back later
    // leaves 3. A failed conversion gives 0, which ends as an empty string.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.pop_back();
    return wide;
}

// Quotes one argument so that the usual command-line rules give it back unchanged.
std::string quoted(const std::string& argument) {
    // An empty argument needs quotes too, or it would vanish from the line. For example, a b
    // becomes "a b", and a"b becomes "a\"b".
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string text = "\"";
    for (char c : argument) {
        if (c == '"')
            text += '\\';
        text += c;
    }
    return text + "\"";
}

// Ends the test program with a failure status on a crash, which Wine can otherwise report as 0.
LONG WINAPI end_on_crash(EXCEPTION_POINTERS*) {
    ExitProcess(3);
}

}  // namespace

std::string read_and_close(void* handle) {
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    // Both tests are needed: a pipe whose writer is gone makes ReadFile fail, while a file at its
    // end makes it succeed with no bytes.
    while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(handle);
    return bytes;
}

void prepare_test_host() {
    // Turns off the error boxes that would wait for someone to close them. Child processes inherit
    // this mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_on_crash);
}

run_result run_command_line(const std::string& program, const std::string& tail, const run_options& options) {
    // Makes every handle created with it inheritable, which the child needs for its standard
    // handles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0))
        std::abort();
    // Only the child's ends are inherited.
    for (HANDLE own : {in_write, out_read, err_read})
        SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    HANDLE input_file = INVALID_HANDLE_VALUE;
    if (!options.input_file.empty()) {
        // The sharing flags let the program open, rewrite or delete this same file while it is
        // also its standard input.
        input_file = CreateFileW(widen(options.input_file).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (input_file == INVALID_HANDLE_VALUE)
            std::abort();
        startup.hStdInput = input_file;
    }
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    // CreateProcessW may write into the command line, so it gets a buffer of its own that can be
    // changed.
    std::wstring line = widen(tail);
    std::wstring directory = widen(options.directory);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        options.directory.empty() ? nullptr : directory.c_str(), &startup, &process))
        std::abort();
    // The child has its own copies by now. Keeping out_write or err_write open here would leave
    // the readers waiting for an end that cannot come.
    CloseHandle(in_read);
    if (input_file != INVALID_HANDLE_VALUE)
        CloseHandle(input_file);
    CloseHandle(out_write);
    CloseHandle(err_write);
    std::thread feeder([pipe = in_write, input = options.input] {
        DWORD put = 0;
        // A write may take just part of the bytes, so the next one starts after those taken. A
        // failed write, as when the program has gone, or one that takes nothing ends the loop.
        for (size_t done = 0; done < input.size(); done += put)
            if (!WriteFile(pipe, input.data() + done, static_cast<DWORD>(input.size() - done), &put, nullptr) ||
                put == 0)
                break;
        CloseHandle(pipe);
    });
    std::string errors;
    std::thread error_reader([&errors, pipe = err_read] { errors = read_and_close(pipe); });
    run_result result;
    result.output = read_and_close(out_read);
    error_reader.join();
    feeder.join();
    result.errors = errors;
    // Both output pipes have been read to their end by now, so the program cannot be stuck on a
    // full one during this wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    // Keeps the low eight bits, the range a POSIX exit status has: 0xC0000005 from an access
    // violation becomes 5.
    result.status = static_cast<int>(status & 0xFF);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

// Windows passes one line instead of a list of words, so the program's name goes first and each
// argument is quoted on its own: quorbe.exe with the argument a b gives quorbe.exe "a b".
run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const run_options& options) {
    std::string line = quoted(program);
    for (const auto& argument : arguments)
        line += " " + quoted(argument);
    return run_command_line(program, line, options);
}

// The run stays with the current user, and no file changes its owner.
run_result run_tree_in(const std::string& directory, const std::vector<std::string>& arguments, run_options options) {
    options.directory = directory;
    return run_program(tree_binary(), arguments, options);
}
