// What the Windows host files share: handles, UTF-8 names and the console.
#ifndef QUORBE_DOS_HOST_WINDOWS_PARTS_H
#define QUORBE_DOS_HOST_WINDOWS_PARTS_H

#include <string>

#include <windows.h>

#include "host.h"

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

// Makes Ctrl-Break, Ctrl-C and the closing of the console window put the console back and remove
// an incomplete work file before the program ends as it would have.
void catch_console_events();

// Notes the work file that such an event removes until host_keep_new_file.
void note_new_file(const wchar_t* path);

#endif
