// Host primitives for Windows: another program run to its end, found on the PATH as Windows finds
// it, its input fed by a thread of its own and its errors read by another, so that no pipe waits.
#include "dos/host.h"
#include "host_windows_parts.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

// What a thread of the run moves: the pipe's end, and the bytes it writes or reads.
struct pipe_work {
    HANDLE end;
    const char* input;
    size_t size;
    std::string read;
};

// Writes the input to its pipe, then closes it.
DWORD WINAPI feed(void* context) {
    auto* work = static_cast<pipe_work*>(context);
    size_t fed = 0;
    while (fed < work->size) {
        DWORD put = 0;
        DWORD piece = static_cast<DWORD>(work->size - fed < 65536 ? work->size - fed : 65536);
        if (!WriteFile(work->end, work->input + fed, piece, &put, nullptr) || put == 0)
            break;
        fed += put;
    }
    CloseHandle(work->end);
    return 0;
}

// Reads its pipe to the end.
DWORD WINAPI drain(void* context) {
    auto* work = static_cast<pipe_work*>(context);
    char bytes[65536];
    DWORD got = 0;
    while (ReadFile(work->end, bytes, sizeof bytes, &got, nullptr) && got > 0)
        work->read.append(bytes, got);
    return 0;
}

// Gives an argument quoted as the C runtime's reading of a command line takes it back.
std::wstring quoted(const std::wstring& argument) {
    std::wstring line = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    return line + L"\"";
}

// Gives a copy of text with a NUL after it, as malloc makes it.
char* copy_of(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

bool child_pipe(HANDLE* ours, HANDLE* theirs, bool theirs_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return false;
    *ours = theirs_reads ? write_end : read_end;
    *theirs = theirs_reads ? read_end : write_end;
    SetHandleInformation(*ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

bool start_child(const wchar_t* program, std::wstring& line, const wchar_t* folder, HANDLE input, HANDLE output,
                 HANDLE errors, DWORD flags, PROCESS_INFORMATION* process) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, flags, nullptr, folder, &startup, process))
        return false;
    CloseHandle(process->hThread);
    return true;
}

bool host_run_program(const host_folder* held, const char* const* arguments, const char* input, size_t size,
                      host_program_run* run) {
    *run = {-1, nullptr, 0, nullptr};
    std::wstring line;
    for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
        std::wstring wide;
        if (!widen(*argument, wide))
            return false;
        line += (line.empty() ? L"" : L" ") + quoted(wide);
    }
    // Windows enters a folder by its path alone.
    std::wstring folder;
    if (!widen(held->path.c_str(), folder))
        return false;
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    if (!child_pipe(&in_write, &in_read, true))
        return false;
    if (!child_pipe(&out_read, &out_write, false)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        return false;
    }
    if (!child_pipe(&err_read, &err_write, false)) {
        for (HANDLE handle : {in_read, in_write, out_read, out_write})
            CloseHandle(handle);
        return false;
    }
    PROCESS_INFORMATION process{};
    // No program named: Windows looks the command line's first word up as cmd would, on the PATH.
    bool started =
        start_child(nullptr, line, folder.c_str(), in_read, out_write, err_write, CREATE_NO_WINDOW, &process);
    for (HANDLE theirs : {in_read, out_write, err_write})
        CloseHandle(theirs);
    if (!started) {
        for (HANDLE own : {in_write, out_read, err_read})
            CloseHandle(own);
        return false;
    }
    pipe_work feeding{in_write, input, size, std::string()};
    pipe_work errors{err_read, nullptr, 0, std::string()};
    pipe_work output{out_read, nullptr, 0, std::string()};
    HANDLE feeder = CreateThread(nullptr, 0, feed, &feeding, 0, nullptr);
    HANDLE reader = CreateThread(nullptr, 0, drain, &errors, 0, nullptr);
    if (feeder == nullptr)
        CloseHandle(in_write);
    drain(&output);
    for (HANDLE thread : {feeder, reader})
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(out_read);
    CloseHandle(err_read);
    run->status = static_cast<int>(status);
    run->output = copy_of(output.read);
    run->output_size = output.read.size();
    run->first_error = copy_of(errors.read.substr(0, errors.read.find_first_of("\r\n")));
    return run->output != nullptr && run->first_error != nullptr;
}

bool host_run_programs(const host_folder* folder, const char* const* arguments, const char* const* inputs,
                       const size_t* sizes, size_t count, host_program_run* runs) {
    // One after the other: each run already reads its output on threads of its own.
    for (size_t i = 0; i < count; ++i) {
        if (!host_run_program(folder, arguments, inputs[i], sizes[i], &runs[i])) {
            for (size_t j = 0; j < i; ++j)
                host_program_run_free(&runs[j]);
            return false;
        }
    }
    return true;
}

void host_program_run_free(host_program_run* run) {
    std::free(run->output);
    std::free(run->first_error);
    run->output = run->first_error = nullptr;
}
