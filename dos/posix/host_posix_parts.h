// What the POSIX host files share: the ending signals, the work file they remove, the input's
// directory, the names looked up, the reading of a pipe to its end, and the jobs.
#ifndef QUORBE_DOS_HOST_POSIX_PARTS_H
#define QUORBE_DOS_HOST_POSIX_PARTS_H

#include <cstddef>

#include "dos/host.h"
#include "dos/host_tree.h"

#include <sys/stat.h>
#include <sys/types.h>

// A directory held open by its descriptor.
struct host_folder {
    int fd;
};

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
// as the directory of the names whose directory part is prefix[0, length), taken as it is.
void hold_directory(int directory, const char* prefix, size_t length);

// Gives how long the part of path up to and including its last slash is; 0 when it has none.
size_t directory_part(const char* path);

// Puts text[0, length) in out (size bytes) with a NUL after it; false when it does not fit.
bool copy_path(char* out, size_t size, const char* text, size_t length);

// Tells lstat's facts of the name, where it lies; gives lstat's result.
int name_status(const char* path, struct stat* status);

// Notes what lstat told of path, so that the open and the check of where the name leads take it
// from there; typed_and_no_link tells that path is the name as typed, and no link.
void note_seen(const char* path, const struct stat& status, bool typed_and_no_link);

// Gives what lstat last told of path, or null when it was not the path looked at last.
const struct stat* seen_status(const char* path);

// Tells whether the path looked at last was the name as typed, and no link.
bool seen_typed_and_no_link();

// Tells whether the directory held was handed over held (by a tree's walk), to be taken as it
// is, no link followed from it.
bool names_held_as_given();

// Makes a pipe whose two ends are closed on exec; false when it cannot be made, errno saying why.
bool make_pipe(int ends[2]);

// Tells whether a failed pipe, open or fork may work once another process has ended: the system is
// out of processes, descriptors or memory for now.
bool for_want_of_resources(int error);

// Reads what fd has and puts it at the end of text (size bytes, then a NUL), keeping at most
// limit bytes in all; false at its end or on a failure, after which fd is closed and -1.
bool read_appending(int& fd, char*& text, size_t& size, size_t limit);

// A conversion in a process of its own: the process, the read ends of its output and of its
// channel (-1 once each has ended), how it ended once known, whether the job server was handed
// it and whether its process could not be started there, its path and the messages it handed
// over.
struct host_job {
    pid_t process;
    int output;
    int notes;
    int status;
    bool ended;
    bool served;
    bool not_started;
    char* request;  // what the job server was handed, to hand another one where it finds no process
    size_t request_size;
    char* path;
    char* message;
    size_t message_size;
};

// What a job's process runs once forked: its standard input, output and error made of the pipe
// ends handed to it (which it then closes), the names of the folder open as folder (unless it is
// -1) held as it is, and entry with context. It never returns.
[[noreturn]] void run_job(int input, int output, int notes, int folder, char* path, job_entry entry,
                          const void* context);

// How the job server took a job: it was handed over (its process and how it starts are told
// later), or there is no server (or the job does not fit a request), and the job is to be forked
// here.
enum class served_start { started, no_server };

// Hands a job to the job server with the pipe ends its process is to have and the folder it is in.
served_start start_served_job(host_job* job, int input, int output, int notes, const host_folder* folder,
                              job_entry entry, const void* context, size_t context_size);

// The most job servers there are.
constexpr size_t JOB_SERVERS_LIMIT = HOST_JOBS_LIMIT;

// Puts in sockets (size places) the sockets of the job servers that have a job on hand, to be
// watched while it runs; gives how many.
size_t job_server_sockets(int* sockets, size_t size);

// Reads how the served jobs started and ended meanwhile, without waiting.
void read_job_endings();

// Forgets a served job that is freed.
void forget_served_job(const host_job* job);

// The longest work file name that an ending signal can remove.
constexpr size_t NEW_FILE_PATH_LIMIT = 8192;

#endif
