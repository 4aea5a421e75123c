// Host primitives for Windows: another program, found on the PATH's absolute entries and started
// by its full path with only the handles it needs, run to its end, its input fed by a thread of its
// own and its errors read by another, so that no pipe waits.
#include "dos/host.h"
#include "host_windows_parts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The errors of a start that may work once other programs have ended: Wine gives the last.
constexpr DWORD BUSY_ERRORS[] = {ERROR_NOT_ENOUGH_MEMORY, ERROR_NO_SYSTEM_RESOURCES, ERROR_COMMITMENT_LIMIT,
                                 ERROR_OUTOFMEMORY, 1359};

// Gives a variable's value, false when it is not set.
bool variable_of(const wchar_t* name, std::wstring& value) {
    DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0)
        return false;
    value.assign(length, L'\0');
    length = GetEnvironmentVariableW(name, value.data(), length);
    value.resize(length);
    return true;
}

// Tells whether a path is absolute: a drive and a separator, or a share's.
bool absolute_path(const std::wstring& path) {
    bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    bool share = path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
    return drive || share;
}

// Gives the name of an environment entry, NAME=value, upper-cased as Windows compares names.
std::wstring entry_name(const std::wstring& entry) {
    // A name may start with "=" (a drive's current folder), which is part of it.
    size_t equals = entry.find(L'=', 1);
    std::wstring name = entry.substr(0, equals);
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
}

// Gives this program's environment with the changes made ("NAME=value" sets, "NAME" removes), as
// the block a new process takes: sorted by name, each entry ended by a NUL and the block by one more.
bool changed_environment(const char* const* changes, std::wstring& block) {
    std::vector<std::wstring> wide_changes;
    std::vector<std::wstring> names;
    for (const char* const* change = changes; *change != nullptr; ++change) {
        std::wstring wide;
        if (!widen(*change, wide))
            return false;
        names.push_back(entry_name(wide));
        wide_changes.push_back(wide);
    }
    std::vector<std::wstring> entries;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1)
        if (std::find(names.begin(), names.end(), entry_name(entry)) == names.end())
            entries.emplace_back(entry);
    if (strings != nullptr)
        FreeEnvironmentStringsW(strings);
    for (const std::wstring& change : wide_changes)
        if (change.find(L'=') != std::wstring::npos)
            entries.push_back(change);
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return entry_name(a) < entry_name(b); });
    block.clear();
    for (const std::wstring& entry : entries)
        block += entry + L'\0';
    block += L'\0';
    return true;
}

}  // namespace

bool host_variable(const char* name, char* value, size_t size) {
    std::wstring wide_name;
    std::wstring wide;
    if (!widen(name, wide_name) || !variable_of(wide_name.c_str(), wide))
        return false;
    std::string narrowed = narrow(wide.c_str());
    if (narrowed.size() >= size)
        return false;
    std::memcpy(value, narrowed.c_str(), narrowed.size() + 1);
    return true;
}

bool host_find_program(const char* name, char* path, size_t size) {
    std::wstring search;
    std::wstring wide_name;
    if (!variable_of(L"PATH", search) || !widen(name, wide_name))
        return false;
    for (size_t start = 0; start <= search.size();) {
        size_t end = search.find(L';', start);
        if (end == std::wstring::npos)
            end = search.size();
        std::wstring folder = search.substr(start, end - start);
        start = end + 1;
        // Quotes around an entry are taken off; only an absolute entry is looked in.
        folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
        if (!absolute_path(folder))
            continue;
        if (folder.back() != L'\\' && folder.back() != L'/')
            folder += L'\\';
        std::wstring candidate = folder + wide_name;
        DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        std::string narrowed = narrow(candidate.c_str());
        if (narrowed.size() >= size)
            return false;
        std::memcpy(path, narrowed.c_str(), narrowed.size() + 1);
        return true;
    }
    return false;
}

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
                 HANDLE errors, DWORD flags, PROCESS_INFORMATION* process, wchar_t* environment) {
    // The child inherits its three handles and no other, whatever else is inheritable meanwhile.
    HANDLE handles[3] = {input, output, errors};
    size_t count = 1;
    for (HANDLE handle : {output, errors})
        if (std::find(handles, handles + count, handle) == handles + count)
            handles[count++] = handle;
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> room(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size))
        return false;
    bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                            nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT | (environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
    bool started = listed && CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, flags, environment, folder,
                                            &startup.StartupInfo, process);
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    SetLastError(error);
    if (!started)
        return false;
    CloseHandle(process->hThread);
    return true;
}

void host_run_program(const host_folder* held, const char* program, const char* const* arguments,
                      const char* const* changes, const char* input, size_t size, host_program_run* run) {
    *run = {program_end::not_started, 0, copy_of(""), 0, copy_of("a name is not UTF-8")};
    std::wstring wide_program;
    if (!widen(program, wide_program))
        return;
    // The first word is the program's full path, as it is started.
    std::wstring line = quoted(wide_program);
    for (const char* const* argument = arguments + 1; *argument != nullptr; ++argument) {
        std::wstring wide;
        if (!widen(*argument, wide))
            return;
        line += L" " + quoted(wide);
    }
    // Windows enters a folder by its path alone.
    std::wstring folder;
    std::wstring environment;
    if (!widen(held->path.c_str(), folder) || !changed_environment(changes, environment))
        return;
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    bool piped = child_pipe(&in_write, &in_read, true);
    if (piped && !child_pipe(&out_read, &out_write, false)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        piped = false;
    }
    if (piped && !child_pipe(&err_read, &err_write, false)) {
        for (HANDLE handle : {in_read, in_write, out_read, out_write})
            CloseHandle(handle);
        piped = false;
    }
    PROCESS_INFORMATION process{};
    bool started = piped && start_child(wide_program.c_str(), line, folder.c_str(), in_read, out_write, err_write,
                                        CREATE_NO_WINDOW, &process, environment.data());
    DWORD error = GetLastError();
    if (piped)
        for (HANDLE theirs : {in_read, out_write, err_write})
            CloseHandle(theirs);
    if (!started) {
        if (piped)
            for (HANDLE own : {in_write, out_read, err_read})
                CloseHandle(own);
        bool busy = std::find(std::begin(BUSY_ERRORS), std::end(BUSY_ERRORS), error) != std::end(BUSY_ERRORS);
        char text[64];
        std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(error));
        std::free(run->errors);
        *run = {busy ? program_end::busy : program_end::not_started, static_cast<int>(error), run->output, 0,
                copy_of(text)};
        return;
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
    host_program_run_free(run);
    *run = {program_end::exited, static_cast<int>(status), copy_of(output.read), output.read.size(),
            copy_of(errors.read)};
}

void host_run_programs(const host_folder* folder, const char* program, const char* const* const* arguments,
                       const char* const* changes, const char* const* inputs, const size_t* sizes, size_t count,
                       host_program_run* runs) {
    // One after the other: each run already reads its output on threads of its own.
    for (size_t i = 0; i < count; ++i)
        host_run_program(folder, program, arguments[i], changes, inputs[i], sizes[i], &runs[i]);
}

bool host_variables_named(const char* prefix) {
    std::wstring wide_prefix;
    if (!widen(prefix, wide_prefix))
        return false;
    bool found = false;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0' && !found; entry += std::wcslen(entry) + 1)
        found = CompareStringOrdinal(entry, static_cast<int>(std::min(std::wcslen(entry), wide_prefix.size())),
                                     wide_prefix.c_str(), static_cast<int>(wide_prefix.size()), TRUE) == CSTR_EQUAL;
    if (strings != nullptr)
        FreeEnvironmentStringsW(strings);
    return found;
}

void host_program_run_free(host_program_run* run) {
    std::free(run->output);
    std::free(run->errors);
    run->output = run->errors = nullptr;
}
