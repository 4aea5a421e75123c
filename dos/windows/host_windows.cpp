// Host primitives for Windows, through the wide-character Win32 calls; names are UTF-8 inside.
#include "dos/host.h"
#include "host_windows_parts.h"

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include <aclapi.h>
#include <winioctl.h>

#include "dos/command_tail.h"
#include "dos/windows_names.h"

namespace {

// Every Windows counts as at least this DOS.
constexpr int LEAST_DOS_VERSION = 3;

// The status a process ends with when it crashes, so that a crash never passes for success.
constexpr UINT CRASH_STATUS = 3;

// Ends the process with a failure status on any crash, without a dialog.
LONG WINAPI end_on_crash(EXCEPTION_POINTERS*) {
    // Not ExitProcess, which runs the libraries' detach code and can deadlock in a crashed process.
    TerminateProcess(GetCurrentProcess(), CRASH_STATUS);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Gives the standard handle, opening the null device in its place when it is missing.
HANDLE standard_handle(DWORD which, DWORD access) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        return handle;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        ExitProcess(1);
    SetStdHandle(which, handle);
    return handle;
}

// Gives the facts of a file that GetFileInformationByHandle told; Windows keeps no change time here.
host_file_facts facts_of(const BY_HANDLE_FILE_INFORMATION& information) {
    // File times count 100-nanosecond intervals.
    constexpr int64_t NANOSECONDS_PER_TICK = 100;
    uint64_t written =
        uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 | information.ftLastWriteTime.dwLowDateTime;
    return {information.dwVolumeSerialNumber,
            uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow,
            0,
            0,
            0,
            information.dwFileAttributes,
            uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow,
            static_cast<int64_t>(written) * NANOSECONDS_PER_TICK,
            0,
            (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0,
            (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                FILE_ATTRIBUTE_DIRECTORY};
}

// The 128-bit file number of Windows 8 and later (FILE_ID_INFO), declared here so that the program
// still starts on Windows 7, where the call fails and the 64-bit number serves.
struct file_id_info {
    ULONGLONG volume_serial_number;
    BYTE identifier[16];
};
constexpr FILE_INFO_BY_HANDLE_CLASS FILE_ID_INFO_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// Gives the facts of an open file, which it is by the 128-bit file number where the volume has
// one (ReFS and some shares reuse the 64-bit number), else by the serial number and index.
bool facts_of_handle(HANDLE file, host_file_facts* facts) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information))
        return false;
    *facts = facts_of(information);
    file_id_info id;
    if (GetFileInformationByHandleEx(file, FILE_ID_INFO_CLASS, &id, sizeof id)) {
        facts->volume = id.volume_serial_number;
        std::memcpy(&facts->index, id.identifier, sizeof facts->index);
        std::memcpy(&facts->index_high, id.identifier + sizeof facts->index, sizeof facts->index_high);
    }
    return true;
}

// Opens a name for its identity only, not following it when it is a link.
HANDLE open_for_identity(const char* path) {
    // Not even a device's identity is asked for: the open alone can reset a port.
    std::wstring wide;
    if (is_device_name(path) || !wide_path_of(path, wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return open_attributes(wide, false);
}

}  // namespace

HANDLE open_attributes(const std::wstring& wide, bool follow) {
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

// Gives a UTF-16 text as UTF-8.
std::string narrow(const wchar_t* text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return "";
    std::string narrowed(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrowed.data(), length, nullptr, nullptr);
    narrowed.pop_back();
    return narrowed;
}

// Gives a UTF-8 text as UTF-16; false when it is not valid UTF-8.
bool widen(const char* text, std::wstring& wide) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0)
        return false;
    wide.assign(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length);
    wide.pop_back();
    return true;
}

void host_start(void) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_on_crash);
    standard_handle(STD_INPUT_HANDLE, GENERIC_READ);
    standard_handle(STD_OUTPUT_HANDLE, GENERIC_WRITE);
    standard_handle(STD_ERROR_HANDLE, GENERIC_WRITE);
    catch_console_events();
}

int os_major_version(void) {
    int major = LOBYTE(LOWORD(GetVersion()));
    return major < LEAST_DOS_VERSION ? LEAST_DOS_VERSION : major;
}

host_file host_open_read(const char* path, host_file_facts* facts) {
    // A device or a pipe is never opened: opening one can connect to it or raise a port's lines.
    std::wstring wide;
    if (is_device_name(path) || !wide_path_of(path, wide))
        return NO_HOST_FILE;
    // Others may read, write and rename the file meanwhile, as on DOS.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return NO_HOST_FILE;
    // Only a file on a disk: NUL, CON and the ports are character devices.
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        return NO_HOST_FILE;
    }
    if (facts != nullptr && !facts_of_handle(file, facts)) {
        CloseHandle(file);
        return NO_HOST_FILE;
    }
    remember_input_attributes(information.dwFileAttributes);
    return file_of(file);
}

host_file host_create_new(const char* path, bool* taken) {
    *taken = false;
    std::wstring wide;
    if (!wide_path_of(path, wide))
        return NO_HOST_FILE;
    DWORD created = attributes_to_create();
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, created, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return NO_HOST_FILE;
    }
    note_new_file(wide.c_str());
    return file_of(file);
}

long host_read(host_file file, unsigned char* buffer, size_t size) {
    DWORD got = 0;
    if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(size), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
}

bool host_file_facts_of(host_file file, host_file_facts* facts) {
    return facts_of_handle(handle_of(file), facts);
}

bool host_name_facts(const char* path, host_file_facts* facts) {
    return host_look_at_name(path, facts) == name_look::found;
}

name_look host_look_at_name(const char* path, host_file_facts* facts) {
    HANDLE file = open_for_identity(path);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? name_look::absent : name_look::failed;
    }
    bool known = facts_of_handle(file, facts);
    CloseHandle(file);
    return known ? name_look::found : name_look::failed;
}

bool host_write(host_file file, const unsigned char* bytes, size_t size) {
    HANDLE handle = handle_of(file);
    if (is_console(handle))
        return write_console(handle, bytes, size);
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(handle, bytes, static_cast<DWORD>(size), &put, nullptr) || put == 0)
            return false;
        bytes += put;
        size -= put;
    }
    return true;
}

host_writer* host_writer_start(host_file) {
    // The writes stay the program's own on Windows.
    return nullptr;
}

bool host_writer_queue(host_writer*, const unsigned char*, size_t) {
    return false;
}

bool host_writer_wait(host_writer*) {
    return false;
}

bool host_writer_stop(host_writer*) {
    return false;
}

host_reader* host_reader_start(host_file, unsigned char* const*, size_t) {
    // The reads stay the program's own on Windows.
    return nullptr;
}

long host_reader_next(host_reader*, unsigned char**) {
    return -1;
}

void host_reader_stop(host_reader*) {}

bool host_sync(host_file file) {
    return FlushFileBuffers(handle_of(file)) != 0;
}

bool host_close(host_file file) {
    return CloseHandle(handle_of(file)) != 0;
}

bool host_remove(const char* path) {
    std::wstring wide;
    return wide_path_of(path, wide) && DeleteFileW(wide.c_str()) != 0;
}

exchange_result host_exchange(const char*, const char*) {
    // Windows has no exchange of two names: the replace is MoveFileExW's.
    return exchange_result::unsupported;
}

bool host_replace(const char* from, const char* to) {
    std::wstring wide_from, wide_to;
    if (!wide_path_of(from, wide_from) || !wide_path_of(to, wide_to))
        return false;
    // A read-only file is never replaced, whatever the file system would allow.
    DWORD attributes = GetFileAttributesW(wide_to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    // The text has its name: attributes that cannot be set now cost no text.
    SetFileAttributesW(wide_to.c_str(), attributes_after_the_replace());
    return true;
}

bool host_sync_directory_of(const char*) {
    // The replace was written through: the directory has nothing more to put on disk.
    return true;
}

name_probe host_probe(const char* path) {
    std::wstring wide;
    if (!wide_path_of(path, wide))
        return name_probe::unusable;
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
        return name_probe::exists;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? name_probe::absent : name_probe::unusable;
}

void host_exit(int status) {
    ExitProcess(static_cast<UINT>(status));
}
