// Host primitives for Windows that a tree's walk needs: folders held by their verbatim paths, the
// names in them opened exactly, and listings that tell links, devices and files apart.
#include "dos/host.h"
#include "host_windows_parts.h"

#include <cstring>
#include <string>

#include <windows.h>

#include "dos/windows_names.h"

namespace {

// What a full path of a drive or a share begins with in its verbatim form.
constexpr wchar_t VERBATIM[] = L"\\\\?\\";
constexpr wchar_t VERBATIM_SHARE[] = L"\\\\?\\UNC\\";
constexpr wchar_t SHARE[] = L"\\\\";

// The folder the walk holds: the prefix of the names in it as the report shows them, and its
// verbatim full path, empty while none is held.
std::string held_prefix;
std::wstring held_verbatim;

// Tells whether a path ends where a name may follow without a separator.
bool ends_in_separator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/' || path.back() == ':');
}

// Gives the verbatim full path of a path, empty when Windows cannot tell it.
std::wstring verbatim_full_path(const std::wstring& path) {
    wchar_t buffer[32768];
    DWORD length = GetFullPathNameW(path.c_str(), sizeof buffer / sizeof buffer[0], buffer, nullptr);
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0])
        return std::wstring();
    return verbatim_of(std::wstring(buffer, length));
}

// Gives the length of a name without the dots and blanks that end it.
size_t trimmed_length(const std::wstring& name) {
    size_t length = name.size();
    while (length > 0 && (name[length - 1] == L'.' || name[length - 1] == L' '))
        --length;
    return length;
}

// Gives the path of the name in the folder at path.
std::wstring joined(const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

}  // namespace

std::wstring verbatim_of(const std::wstring& full_path) {
    if (full_path.compare(0, 4, VERBATIM) == 0 || full_path.compare(0, 4, L"\\\\.\\") == 0)
        return full_path;
    if (full_path.compare(0, 2, SHARE) == 0)
        return VERBATIM_SHARE + full_path.substr(2);
    return VERBATIM + full_path;
}

namespace {

// Gives a drive's path without the \\?\ before it: a final path keeps it only past MAX_PATH, so
// that two paths of one entry may differ by it alone, a folder's short and its entry's long.
std::wstring without_verbatim(const std::wstring& path) {
    bool drive = path.size() >= 6 && path.compare(0, 4, VERBATIM) == 0 && path[5] == L':';
    return drive ? path.substr(4) : path;
}

}  // namespace

bool same_final_path(const std::wstring& verbatim_a, const std::wstring& verbatim_b) {
    std::wstring a = without_verbatim(verbatim_a);
    std::wstring b = without_verbatim(verbatim_b);
    if (lstrcmpiW(a.c_str(), b.c_str()) == 0)
        return true;
    std::wstring a_trimmed = a.substr(0, trimmed_length(a));
    std::wstring b_trimmed = b.substr(0, trimmed_length(b));
    return lstrcmpiW(a_trimmed.c_str(), b_trimmed.c_str()) == 0;
}

bool wide_path_of(const char* path, std::wstring& wide) {
    size_t length = held_prefix.size();
    const char* name = path + length;
    if (!held_verbatim.empty() && std::strncmp(path, held_prefix.c_str(), length) == 0 && *name != '\0' &&
        std::strcspn(name, "\\/") == std::strlen(name)) {
        std::wstring wide_name;
        if (!widen(name, wide_name))
            return false;
        wide = joined(held_verbatim, wide_name);
        return true;
    }
    return widen(path, wide);
}

struct host_directory {
    HANDLE search;
    WIN32_FIND_DATAW found;
    bool pending;  // found holds an entry not yet given
    const host_folder* folder;
};

host_folder* host_folder_open(const host_folder* parent, const char* name, host_file_facts* facts) {
    // A device is never opened, not even to look at it.
    std::string path = name;
    std::wstring wide;
    std::wstring name_wide;
    if (parent != nullptr) {
        path = parent->path;
        if (!ends_in_separator(path))
            path += '\\';
        path += name;
        if (is_device_name(name) || !widen(name, name_wide))
            return nullptr;
        wide = joined(parent->verbatim, name_wide);
    } else if (is_device_name(name) || !widen(name, wide)) {
        return nullptr;
    }
    // Inside a folder of the walk no link is followed: the folder itself is opened.
    HANDLE handle = open_attributes(wide, parent == nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION information;
    bool directory = GetFileInformationByHandle(handle, &information) &&
                     (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                     (parent == nullptr || (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
    host_file_facts found;
    bool known = directory && host_file_facts_of(file_of(handle), &found);
    std::wstring final_path = known ? final_path_of(handle) : std::wstring();
    CloseHandle(handle);
    std::wstring verbatim = parent != nullptr ? wide : verbatim_full_path(wide);
    // Under Wine a link of the Unix side is no reparse point: it shows in where the folder leads.
    if (!known || verbatim.empty() ||
        (parent != nullptr && !final_path.empty() &&
         !same_final_path(final_path, joined(parent->final_path, name_wide))))
        return nullptr;
    *facts = found;
    return new host_folder{path, verbatim, final_path.empty() ? verbatim : final_path};
}

void host_folder_close(host_folder* folder) {
    delete folder;
}

host_folder* host_folder_parent(const host_folder* folder, host_file_facts* facts) {
    // Windows takes ".." off a path by its letters, which a verbatim path keeps.
    std::string path = folder->path;
    if (!ends_in_separator(path))
        path += '\\';
    return host_folder_open(nullptr, (path + "..").c_str(), facts);
}

bool host_folder_holds(const host_folder* folder, const char* name) {
    std::wstring wide;
    return widen(name, wide) && GetFileAttributesW(joined(folder->verbatim, wide).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void host_hold_folder(const host_folder* folder, const char* prefix) {
    held_prefix = folder != nullptr ? prefix : "";
    held_verbatim = folder != nullptr ? folder->verbatim : std::wstring();
}

host_directory* host_folder_list(const host_folder* folder) {
    std::wstring pattern = joined(folder->verbatim, L"*");
    auto* directory = new host_directory{};
    directory->folder = folder;
    directory->search = FindFirstFileW(pattern.c_str(), &directory->found);
    if (directory->search == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
        delete directory;
        return nullptr;
    }
    directory->pending = directory->search != INVALID_HANDLE_VALUE;
    return directory;
}

// Tells what an entry is that the listing shows as no link and no device, a directory when
// listed_kind says so: it is opened for its attributes alone (which never blocks, not even on a
// FIFO), and is a link where it leads out of the folder (a link of the Unix side under Wine), not
// a regular file where it is no file on a disk.
entry_kind kind_of_entry(const host_directory* directory, const std::wstring& name, entry_kind listed_kind) {
    std::wstring path = joined(directory->folder->verbatim, name);
    HANDLE handle = open_attributes(path, false);
    if (handle == INVALID_HANDLE_VALUE) {
        // Gone meanwhile, or kept from this user: the entry is what the listing says, and what
        // comes next says why it cannot be read. What cannot be opened at all (a socket under
        // Wine) is no file.
        DWORD error = GetLastError();
        bool listed = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_SHARING_VIOLATION;
        return listed ? listed_kind : entry_kind::other;
    }
    DWORD type = GetFileType(handle);
    std::wstring final_path = final_path_of(handle);
    CloseHandle(handle);
    if (listed_kind == entry_kind::regular && type != FILE_TYPE_DISK)
        return entry_kind::other;
    if (!final_path.empty() && !same_final_path(final_path, joined(directory->folder->final_path, name)))
        return entry_kind::link;
    return listed_kind;
}

bool host_directory_next(host_directory* directory, char* name, size_t size, entry_kind* kind) {
    for (;;) {
        if (!directory->pending)
            return false;
        WIN32_FIND_DATAW found = directory->found;
        directory->pending = FindNextFileW(directory->search, &directory->found) != 0;
        std::wstring wide = found.cFileName;
        if (wide == L"." || wide == L"..")
            continue;
        std::string narrowed = narrow(wide.c_str());
        if (narrowed.size() + 1 > size)
            return false;
        narrowed.copy(name, narrowed.size());
        name[narrowed.size()] = '\0';
        DWORD attributes = found.dwFileAttributes;
        if (is_device_name(name))
            *kind = entry_kind::device;
        else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            *kind = entry_kind::link;
        else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
            *kind = entry_kind::other;
        else
            *kind = kind_of_entry(directory, wide,
                                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_kind::directory
                                                                               : entry_kind::regular);
        return true;
    }
}

void host_directory_close(host_directory* directory) {
    if (directory->search != INVALID_HANDLE_VALUE)
        FindClose(directory->search);
    delete directory;
}
