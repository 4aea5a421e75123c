// What the Windows host files share: handles, UTF-8 names and the console.
#ifndef QUORBE_DOS_HOST_WINDOWS_PARTS_H
#define QUORBE_DOS_HOST_WINDOWS_PARTS_H

#include <string>

#include <windows.h>

#include "dos/host.h"
#include "dos/host_tree.h"

// Gives the Windows handle of a host file.
inline HANDLE handle_of(host_file file) {
    return reinterpret_cast<HANDLE>(file);
}

// Gives the host file of a Windows handle.
inline host_file file_of(HANDLE handle) {
    return reinterpret_cast<host_file>(handle);
}

// Tells whether the handle is a console, whose modes can be read.
bool is_console(HANDLE handle);

// Writes bytes to the console as the characters they stand for: UTF-8 where they form it, each
// other byte as its character in the DOS code page.
bool write_console(HANDLE console, const unsigned char* bytes, size_t size);

// Gives a UTF-8 text as UTF-16; false when it is not valid UTF-8.
bool widen(const char* text, std::wstring& wide);

// A folder of a tree's walk: its path as the report shows it, its verbatim full path, and the path
// it has once every link is followed.
struct host_folder {
    std::string path;
    std::wstring verbatim;
    std::wstring final_path;
};

// Gives a UTF-16 text as UTF-8.
std::string narrow(const wchar_t* text);

// Gives path as Windows is to open it: a name in the folder that a tree's walk holds by that
// folder's verbatim path (\\?\), so that no rule of Windows's (a dot or blank at its end dropped,
// a device name) makes it another name; any other path as it is. False when it is not UTF-8.
bool wide_path_of(const char* path, std::wstring& wide);

// Gives the verbatim form (\\?\) of a full path, as it stands when it has one already.
std::wstring verbatim_of(const std::wstring& full_path);

// Tells whether two final paths name one entry: Wine drops the dots and blanks that end a final
// path's last name, so one may lack those of the other.
bool same_final_path(const std::wstring& a, const std::wstring& b);

// Makes a pipe whose end for another process is inherited and whose end for this one is not;
// the other process reads from it when theirs_reads is set. False when it cannot be had.
bool child_pipe(HANDLE* ours, HANDLE* theirs, bool theirs_reads);

// Starts program, at its full path, with the command line, in folder (null: this process's), with
// the standard handles given as the only handles it inherits and the environment block (null:
// this process's); false when it cannot be started, GetLastError saying why.
bool start_child(const wchar_t* program, std::wstring& line, const wchar_t* folder, HANDLE input, HANDLE output,
                 HANDLE errors, DWORD flags, PROCESS_INFORMATION* process, wchar_t* environment = nullptr);

// Opens a name for its attributes alone (which never blocks, not even on a FIFO), a directory
// too, following its links where follow is set; INVALID_HANDLE_VALUE on failure.
HANDLE open_attributes(const std::wstring& wide, bool follow);

// Gives the path of the file open as handle once every link is followed, empty when Windows cannot.
std::wstring final_path_of(HANDLE handle);

// Notes the attributes of the input as it is opened.
void remember_input_attributes(DWORD attributes);

// Gives the attributes a work file is created with: encrypted when the input is.
DWORD attributes_to_create();

// Gives the attributes the replaced file takes once the replace has happened.
DWORD attributes_after_the_replace();

// Makes Ctrl-Break, Ctrl-C and the closing of the console window put the console back and remove
// an incomplete work file before the program ends as it would have.
void catch_console_events();

// Notes the work file that such an event removes until host_keep_new_file.
void note_new_file(const wchar_t* path);

#endif
