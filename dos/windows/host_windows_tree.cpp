// Host primitives for Windows that a tree of files needs: directory listings, a quorbe process per
// file and the clock.
#include "dos/host.h"
#include "host_windows_parts.h"

#include <cstring>
#include <string>

#include <windows.h>

namespace {

// How long a wait for the jobs lasts before their pipes are read again, in milliseconds.
constexpr DWORD JOB_POLL_MS = 10;

// What a job keeps of its output; the rest is read and dropped, so that the job never waits.
constexpr size_t JOB_OUTPUT_LIMIT = 65536;

// The program every job runs, beside this one.
constexpr wchar_t JOB_PROGRAM[] = L"quorbe.exe";

// The longest path Windows takes, in UTF-16 units.
constexpr size_t WIDE_PATH_LIMIT = 32768;

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

// What begins the line of quorbe's output that says why it failed.
constexpr char FAILURE_MARK[] = "Oops!";

}  // namespace

const char HOST_SEPARATOR = '\\';
const char HOST_LINE_END[] = "\r\n";
const bool HOST_NAMES_IGNORE_CASE = true;

struct host_job {
    PROCESS_INFORMATION process;
    HANDLE output;  // the read end of the job's output, null once it has ended
    int status;
    std::string text;
    mutable std::string message;  // what host_job_message found in the text
};

// Reads what a job has written so far, or everything up to its end when to_end is set.
static void read_job_output(host_job* job, bool to_end) {
    for (;;) {
        DWORD waiting = 0;
        if (!to_end && (!PeekNamedPipe(job->output, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0))
            return;
        char bytes[4096];
        DWORD got = 0;
        if (!ReadFile(job->output, bytes, sizeof bytes, &got, nullptr) || got == 0)
            return;
        size_t room = JOB_OUTPUT_LIMIT - job->text.size();
        job->text.append(bytes, got < room ? got : room);
    }
}

// Gives the path of the program every job runs, empty when it cannot be told.
std::wstring job_program() {
    // An install past MAX_PATH has a longer name: the room grows until the whole name fits.
    std::wstring module(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()))) >= module.size() &&
           module.size() < WIDE_PATH_LIMIT)
        module.resize(module.size() * 2);
    if (length == 0 || length >= module.size())
        return std::wstring();
    std::wstring program(module.data(), length);
    size_t cut = program.find_last_of(L"\\/");
    program = (cut == std::wstring::npos ? L"" : program.substr(0, cut + 1)) + JOB_PROGRAM;
    // Past MAX_PATH, Windows starts a program by its verbatim path alone.
    return program.size() >= MAX_PATH ? verbatim_of(program) : program;
}

bool host_converter_present(char* path, size_t size) {
    std::wstring program = job_program();
    std::string narrowed = narrow(program.c_str());
    if (narrowed.size() >= size)
        return false;
    std::memcpy(path, narrowed.c_str(), narrowed.size() + 1);
    DWORD attributes = program.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(program.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void host_jobs_prepare(size_t) {
    // Each job is the quorbe program, started afresh: it copies nothing of this process.
}

void host_jobs_end() {
    // No job server runs here.
}

host_job* host_job_start(const char* path, const host_folder*, const char* answer, job_entry, const void*, size_t,
                         job_failure* why) {
    *why = job_failure::failed;
    std::wstring program = job_program();
    // A name that Windows would take for another (one that ends in a dot or a blank) goes to quorbe
    // by its verbatim path; any other by the path the report names.
    std::wstring wide_path;
    size_t name_length = std::strlen(path);
    bool exact = name_length > 0 && (path[name_length - 1] == '.' || path[name_length - 1] == ' ');
    if (program.empty() || !(exact ? wide_path_of(path, wide_path) : widen(path, wide_path)))
        return nullptr;
    // Names hold no double quote, so quoting the two is enough for quorbe's reading of its line.
    std::wstring line = L"\"" + program + L"\" \"" + wide_path + L"\"";
    HANDLE input_read, input_write, output_read, output_write;
    if (!child_pipe(&input_write, &input_read, true))
        return nullptr;
    if (!child_pipe(&output_read, &output_write, false)) {
        CloseHandle(input_read);
        CloseHandle(input_write);
        return nullptr;
    }
    // The answer is written, and its end closed, before the job starts.
    DWORD put = 0;
    DWORD answer_size = static_cast<DWORD>(std::string(answer).size());
    bool answered =
        answer_size == 0 || (WriteFile(input_write, answer, answer_size, &put, nullptr) && put == answer_size);
    CloseHandle(input_write);
    auto* job = new host_job{};
    bool started = answered && start_child(program.c_str(), line, nullptr, input_read, output_write, output_write, 0,
                                           &job->process);
    CloseHandle(input_read);
    CloseHandle(output_write);
    if (!started) {
        CloseHandle(output_read);
        delete job;
        return nullptr;
    }
    job->output = output_read;
    *why = job_failure::none;
    return job;
}

size_t host_jobs_wait(host_job* const* jobs, size_t count) {
    HANDLE processes[HOST_JOBS_LIMIT];
    size_t waiting = count < HOST_JOBS_LIMIT ? count : HOST_JOBS_LIMIT;
    for (size_t i = 0; i < waiting; ++i) {
        if (jobs[i]->output == nullptr)
            return i;
        processes[i] = jobs[i]->process.hProcess;
    }
    for (;;) {
        // A job whose pipe is full waits for it to be read before it can end.
        for (size_t i = 0; i < waiting; ++i)
            read_job_output(jobs[i], false);
        DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waiting), processes, FALSE, JOB_POLL_MS);
        if (woke == WAIT_TIMEOUT)
            continue;
        size_t ended = woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + waiting ? woke - WAIT_OBJECT_0 : 0;
        host_job* job = jobs[ended];
        if (woke == WAIT_FAILED)
            WaitForSingleObject(job->process.hProcess, INFINITE);
        read_job_output(job, true);
        CloseHandle(job->output);
        job->output = nullptr;
        DWORD status = 1;
        GetExitCodeProcess(job->process.hProcess, &status);
        job->status = static_cast<int>(status);
        return ended;
    }
}

bool host_job_started(const host_job*) {
    return true;
}

int host_job_status(const host_job* job) {
    return job->status;
}

void host_job_note(const char*, size_t) {
    // A job here is the quorbe program, which hands nothing over but its output.
}

const char* host_job_message(const host_job* job) {
    // The last line that begins with the mark: a name here holds no line end, so no name can
    // begin a line.
    job->message.clear();
    for (size_t start = 0; start < job->text.size();) {
        size_t end = job->text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = job->text.size();
        if (job->text.compare(start, sizeof FAILURE_MARK - 1, FAILURE_MARK) == 0)
            job->message = job->text.substr(start, end - start);
        start = end + 1;
    }
    return job->message.c_str();
}

void host_job_free(host_job* job) {
    CloseHandle(job->process.hProcess);
    delete job;
}

size_t host_processor_count() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1;
}

int64_t host_clock() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Seconds and the rest apart, so that the product cannot overflow.
    int64_t seconds = count.QuadPart / frequency.QuadPart;
    int64_t rest = count.QuadPart % frequency.QuadPart;
    return seconds * NANOSECONDS_PER_SECOND + rest * NANOSECONDS_PER_SECOND / frequency.QuadPart;
}

bool host_is_terminal(host_file file) {
    return is_console(handle_of(file));
}

// Windows hands no descriptors to another process: --check runs in this one.
struct host_checkers {};

host_checkers* host_checkers_start(size_t, check_entry) {
    return nullptr;
}

size_t host_checkers_count(const host_checkers*) {
    return 0;
}

bool host_checkers_send(host_checkers*, size_t, const host_folder*, const char*, size_t) {
    return false;
}

long host_checkers_receive(host_checkers*, size_t*, char*) {
    return -1;
}

void host_checkers_stop(host_checkers*) {}
