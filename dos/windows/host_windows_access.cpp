// Host primitives for Windows: who may change a file, and what the converted file takes over.
#include "dos/host.h"
#include "host_windows_parts.h"

#include "dos/windows_names.h"

#include <string>

#include <windows.h>

#include <aclapi.h>
#include <winioctl.h>

namespace {

// The attributes the converted file carries over from the input; it gets ARCHIVE as well.
constexpr DWORD CARRIED_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The attributes of the input as it was opened: an encrypted input's work file is encrypted from
// the start, so that its text never lies on the disk in the clear.
DWORD input_attributes = 0;

// What the replaced file's attributes become, once the replace has happened.
DWORD attributes_after_replace = FILE_ATTRIBUTE_ARCHIVE;

// Copies the named streams of model (all but the file's own data) to file; false when one that
// model has cannot be copied, since the replace would lose it.
bool carry_streams(HANDLE model, HANDLE file) {
    std::wstring model_path = final_path_of(model), path = final_path_of(file);
    WIN32_FIND_STREAM_DATA stream;
    HANDLE search = model_path.empty() || path.empty()
                        ? INVALID_HANDLE_VALUE
                        : FindFirstStreamW(model_path.c_str(), FindStreamInfoStandard, &stream, 0);
    if (search == INVALID_HANDLE_VALUE)
        return true;  // no named streams, or a file system that keeps none
    bool copied = true;
    do {
        std::wstring name = stream.cStreamName;
        if (name == L"::$DATA")
            continue;
        HANDLE from = CreateFileW((model_path + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE to = CreateFileW((path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        static unsigned char buffer[65536];
        DWORD got = 0, put = 0;
        bool ok = from != INVALID_HANDLE_VALUE && to != INVALID_HANDLE_VALUE;
        while (ok && ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
            ok = WriteFile(to, buffer, got, &put, nullptr) && put == got;
        copied = copied && ok;
        if (from != INVALID_HANDLE_VALUE)
            CloseHandle(from);
        if (to != INVALID_HANDLE_VALUE)
            CloseHandle(to);
    } while (FindNextStreamW(search, &stream));
    FindClose(search);
    return copied;
}

// Compresses the file as the file system compresses it when model is compressed.
void carry_compression(HANDLE file) {
    if ((input_attributes & FILE_ATTRIBUTE_COMPRESSED) == 0)
        return;
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
}
}  // namespace

void remember_input_attributes(DWORD attributes) {
    input_attributes = attributes;
}

DWORD attributes_to_create() {
    return (input_attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0 ? FILE_ATTRIBUTE_ENCRYPTED : FILE_ATTRIBUTE_NORMAL;
}

DWORD attributes_after_the_replace() {
    return attributes_after_replace;
}

carried host_take_facts(host_file file, host_file model, const host_file_facts* facts) {
    // The work file grants exactly what the input granted: its access list, protected from the
    // folder's inherited entries as the input's was, goes over whole. A list that cannot be
    // carried fails the write; an input that has none (FAT) gives none to carry.
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle_of(model), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &access, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        SECURITY_INFORMATION which =
            DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
        DWORD set = access == nullptr
                        ? ERROR_SUCCESS
                        : SetSecurityInfo(handle_of(file), SE_FILE_OBJECT, which, nullptr, nullptr, access, nullptr);
        LocalFree(descriptor);
        if (set != ERROR_SUCCESS)
            return carried::failed;
    }
    if (!carry_streams(handle_of(model), handle_of(file)))
        return carried::failed;
    carry_compression(handle_of(file));
    // The creation time goes over too; zero times are left as they are.
    FILE_BASIC_INFO times{};
    if (GetFileInformationByHandleEx(handle_of(model), FileBasicInfo, &times, sizeof times)) {
        FILE_BASIC_INFO creation{};
        creation.CreationTime = times.CreationTime;
        SetFileInformationByHandle(handle_of(file), FileBasicInfo, &creation, sizeof creation);
    }
    // The attributes go on only once the replace has happened, so that a work file left by a
    // failed one is a plain file; the converted file is changed, so backups pick it up.
    attributes_after_replace = (facts->permissions & CARRIED_ATTRIBUTES) | FILE_ATTRIBUTE_ARCHIVE;
    return carried::all;
}

bool host_may_write(const char* path) {
    std::wstring wide;
    if (is_device_name(path) || !wide_path_of(path, wide))
        return false;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool host_narrow_to(const char*, const char*) {
    // The kept file holds the input's access list as it was read; Windows has no mode bits to narrow.
    return false;
}
