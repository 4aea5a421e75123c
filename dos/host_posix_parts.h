// What the POSIX host files share: the ending signals and the work file they remove.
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

// Notes the work file that an ending signal removes until host_keep_new_file; path is not
// longer than NEW_FILE_PATH_LIMIT.
void note_new_file(const char* path);

// The longest work file name that an ending signal can remove.
constexpr size_t NEW_FILE_PATH_LIMIT = 8192;

#endif
