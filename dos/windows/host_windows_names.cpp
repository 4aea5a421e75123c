// Host primitives for Windows: names, the files links lead to, and the program's arguments.
#include "dos/host.h"
#include "host_windows_parts.h"

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "dos/command_tail.h"
#include "dos/windows_names.h"

namespace {

// Gives a path without the \\?\ that Windows puts before a drive's paths, where it can go.
std::wstring without_long_prefix(std::wstring path) {
    if (path.size() >= 6 && path.compare(0, 4, L"\\\\?\\") == 0 && path[5] == L':' && path.size() - 4 < MAX_PATH)
        path.erase(0, 4);
    return path;
}
// Gives the full path of a name, as typed (no link followed), empty when Windows cannot.
std::wstring full_path_of(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD length = GetFullPathNameW(name, sizeof buffer / sizeof buffer[0], buffer, nullptr);
    return length == 0 || length >= sizeof buffer / sizeof buffer[0] ? std::wstring() : without_long_prefix(buffer);
}
// Gives the path of the file open as handle once every link is followed, in its verbatim form
// (\\?\), empty when Windows cannot.
std::wstring verbatim_final_path_of(HANDLE handle) {
    wchar_t buffer[32768];
    DWORD length = GetFinalPathNameByHandleW(handle, buffer, sizeof buffer / sizeof buffer[0], VOLUME_NAME_DOS);
    return length == 0 || length >= sizeof buffer / sizeof buffer[0] ? std::wstring() : std::wstring(buffer, length);
}

// Tells whether the name, not followed if it is a link, is the file that reached describes.
bool reaches(const std::wstring& wide, const host_file_facts& reached) {
    HANDLE file = open_attributes(wide, false);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    host_file_facts facts;
    bool same = host_file_facts_of(file_of(file), &facts) && facts.volume == reached.volume &&
                facts.index == reached.index && facts.index_high == reached.index_high;
    CloseHandle(file);
    return same;
}

// Gives a path that reaches exactly the file that typed leads to, whose final path is final_path
// and whose facts are reached: the final path as a plain path where no rule of Windows's changes
// its meaning, else in its verbatim form; where Wine has dropped the dots or blanks that end the
// name from the final path, the entry of its folder that is that file; the name as typed where
// it is no link itself. Empty when none reaches it.
std::wstring exact_path_of(const std::wstring& typed, const std::wstring& final_path, const host_file_facts& reached) {
    std::wstring plain = without_long_prefix(final_path);
    std::string narrowed = narrow(plain.c_str());
    if (plain != final_path && !is_device_name(narrowed.c_str()) &&
        opened_name_length(narrowed.c_str()) == narrowed.size() && reaches(plain, reached))
        return plain;
    if (reaches(final_path, reached))
        return final_path;
    size_t cut = final_path.find_last_of(L'\\');
    if (cut != std::wstring::npos) {
        std::wstring folder = final_path.substr(0, cut);
        std::wstring name = final_path.substr(cut + 1);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        std::wstring exact;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring candidate = folder + L"\\" + found.cFileName;
                if (exact.empty() && same_final_path(candidate, final_path) && reaches(candidate, reached))
                    exact = candidate;
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        if (!exact.empty())
            return exact;
    }
    return reaches(typed, reached) ? typed : std::wstring();
}

}  // namespace

// Gives the path of the file open as handle once every link is followed, empty when Windows cannot.
std::wstring final_path_of(HANDLE handle) {
    return without_long_prefix(verbatim_final_path_of(handle));
}

bool host_directory_prefix(const char* path, char* prefix, size_t size) {
    // The drive and directory as typed, however long: C:NOTES.TXT gives C:, C:\SRC\X.C gives C:\SRC\.
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            last = p;
    std::string chosen = last != nullptr                     ? std::string(path, last + 1)
                         : path[0] != '\0' && path[1] == ':' ? std::string(path, 2)
                                                             : std::string(".\\");
    if (chosen.size() >= size)
        return false;
    std::memcpy(prefix, chosen.c_str(), chosen.size() + 1);
    return true;
}

bool host_link_target(const char* path, char* target, size_t size) {
    // A device or a pipe is never opened, not even to look for a link: opening a port can reset
    // what is on it, and opening a pipe connects to its server.
    if (is_device_name(path))
        return false;
    // The file that the name leads to, as Windows resolves every link on the way: where it is not
    // the name's own full path, a link led elsewhere, and the file there is the one converted,
    // by a path that reaches exactly that file.
    std::string chosen = path;
    std::wstring wide;
    if (wide_path_of(path, wide)) {
        HANDLE file = open_attributes(wide, true);
        if (file != INVALID_HANDLE_VALUE) {
            std::wstring final_path = verbatim_final_path_of(file);
            host_file_facts reached;
            bool known = host_file_facts_of(file_of(file), &reached);
            CloseHandle(file);
            std::wstring full_path = full_path_of(wide.c_str());
            if (known && !final_path.empty() && !full_path.empty() &&
                lstrcmpiW(without_long_prefix(final_path).c_str(), full_path.c_str()) != 0) {
                std::wstring exact = exact_path_of(wide, final_path, reached);
                if (exact.empty())
                    return false;
                chosen = narrow(exact.c_str());
            }
        }
    }
    if (chosen.size() >= size)
        return false;
    std::memcpy(target, chosen.c_str(), chosen.size() + 1);
    return true;
}

bool host_leads_to(const char*, const host_file_facts*) {
    // The name was followed by Windows's own lookup, to the file it opens.
    return true;
}

bool host_opened_name(const char* path, char* name, size_t size) {
    size_t length = opened_name_length(path);
    if (length >= size)
        return false;
    std::memcpy(name, path, length);
    name[length] = '\0';
    return true;
}

char** host_arguments(int, char**, size_t* count) {
    // The raw command line, past the program's name as Windows reads it.
    static std::string line = narrow(GetCommandLineW());
    size_t tail = program_name_length(line.c_str());
    static std::vector<char> text(line.size() - tail + 1);
    static std::vector<char*> arguments(most_arguments(line.size() - tail));
    *count = split_command_tail(line.c_str() + tail, text.data(), arguments.data());
    return arguments.data();
}

bool host_fold_name(const char* name, char* folded, size_t size) {
    std::wstring wide;
    if (!widen(name, wide))
        return false;
    // Each unit alone, as NTFS's table of upper cases maps it, with no regard to a language.
    if (!wide.empty())
        CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    std::string narrowed = narrow(wide.c_str());
    if (narrowed.size() >= size)
        return false;
    std::memcpy(folded, narrowed.c_str(), narrowed.size() + 1);
    return true;
}
