// What the POSIX host files share: the ending signals, the work file they remove, and the input's
// directory.
#ifndef QUORBE_DOS_HOST_POSIX_PARTS_H
#define QUORBE_DOS_HOST_POSIX_PARTS_H

#include <sys/types.h>

// The user whom every file is open to.
constexpr uid_t ROOT = 0;

// Makes SIGTERM, SIGHUP, SIGQUIT and SIGINT put the console back and remove an incomplete work
// file before they end the program; a signal ignored when the program started stays ignored.
void catch_ending_signals();

// Blocks the ending signals, or lets them through again.
void block_ending_signals(bool block);

// Notes the work file that an ending signal removes until host_keep_new_file: name in the
// directory open as directory (AT_FDCWD for the current one); name is not longer than
// NEW_FILE_PATH_LIMIT.
void note_new_file(int directory, const char* name);

// A name as the host reaches it: an entry of an open directory, or AT_FDCWD and the path itself.
struct located_name {
    int directory;
    const char* name;
};

// Gives where path lies: in the input's directory, held open since the input was opened, when
// path names an entry of it, so that a directory renamed or replaced by a link meanwhile steers
// nothing; else path itself, from the current directory.
located_name locate(const char* path);

// Lets go of the input's directory and of every name looked up so far, as a new process starts.
void forget_names();

// Lets go of every name looked up so far and holds the open directory (a copy of its descriptor)
// as the directory of the names whose directory part is prefix, taken as it is.
void hold_directory(int directory, const char* prefix);

// The longest work file name that an ending signal can remove.
constexpr size_t NEW_FILE_PATH_LIMIT = 8192;

#endif
