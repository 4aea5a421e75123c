// The host primitives that only quorbe-tree needs: folders held and walked, the jobs and checkers
// it runs, and the other programs it starts. quorbe itself needs none of them.
#ifndef QUORBE_DOS_HOST_TREE_H
#define QUORBE_DOS_HOST_TREE_H

#include "dos/host.h"

// What a directory lists an entry as: device is a name that Windows opens as a device.
enum class entry_kind { regular, directory, link, other, device };

// A directory held open, so that the names inside it are looked up there, whatever its path
// comes to name meanwhile.
struct host_folder;

// Opens the directory name inside parent, following no symbolic link, or with parent null the
// directory at the path name, as the host looks it up; puts its facts in *facts. Null when it
// cannot be opened as a directory.
host_folder* host_folder_open(const host_folder* parent, const char* name, host_file_facts* facts);

// Lets go of a folder.
void host_folder_close(host_folder* folder);

// Makes every later call on a path whose directory part (up to its last separator) is prefix
// look the name up in folder, opened as it is; null folder ends that.
void host_hold_folder(const host_folder* folder, const char* prefix);

// A directory open for listing its entries.
struct host_directory;

// Opens the folder for listing its entries; null when it cannot be.
host_directory* host_folder_list(const host_folder* folder);

// Puts in name (size bytes) the next entry's name and what the entry is in *kind; "." and ".."
// are passed over. False when no entry is left, or at a name that does not fit.
bool host_directory_next(host_directory* directory, char* name, size_t size, entry_kind* kind);

// Ends the listing and frees it.
void host_directory_close(host_directory* directory);

// The separator the host puts between a directory's path and a name in it.
extern const char HOST_SEPARATOR;

// What ends a line of a report of the host's own: LF on POSIX, CR LF on Windows.
extern const char HOST_LINE_END[];

// Tells whether the host's names are the same in upper and lower case (Windows's are).
extern const bool HOST_NAMES_IGNORE_CASE;

// Puts in folded (size bytes) the name as the host compares names whose case does not count:
// on Windows each UTF-16 unit upper-cased, as NTFS and CompareStringOrdinal do; elsewhere A to Z
// made lower case. False when it does not fit, or is no UTF-8 on Windows.
bool host_fold_name(const char* name, char* folded, size_t size);

// A conversion of one file, running in a process of its own.
struct host_job;

// The most jobs that can run at once.
constexpr size_t HOST_JOBS_LIMIT = 64;

// The conversion a job's process runs where the host can fork, with the context the job was
// started with: it never returns.
using job_entry = void (*)(char* path, const void* context);

// Why a job could not be started: nothing failed, the system is out of processes or descriptors
// for now (another job's end frees some), or it cannot be started at all.
enum class job_failure { none, busy, failed };

// Makes, where the host can fork, the job servers for at most jobs at once: small processes, made
// before a walk, that fork each job from then on, so that no job copies the memory this process
// comes to hold. Jobs are forked from this process where none can be made.
void host_jobs_prepare(size_t jobs);

// Lets the job server go once every job has ended, and waits for it to end.
void host_jobs_end();

// Starts a process that converts the file at path: where the host can fork, a copy of this one
// (or of the job server) that calls entry with a copy of context (context_size bytes, no pointers
// into this process), the names of folder (unless it is null) looked up in it as host_hold_folder
// does; elsewhere the quorbe program beside this one, with path as its argument. Its standard
// output and error go to a pipe that host_jobs_wait reads; its standard input holds answer and
// then ends. Null when no process can be started, and *why says why.
host_job* host_job_start(const char* path, const host_folder* folder, const char* answer, job_entry entry,
                         const void* context, size_t context_size, job_failure* why);

// Tells whether the program that converts each file is there, and puts its path in path (size
// bytes): quorbe.exe beside this program on a host that starts it; where a job is a fork of this
// process, always there, with an empty path.
bool host_converter_present(char* path, size_t size);

// In a job's process: hands the text to the job's parent, on a channel of its own apart from all
// the job prints.
void host_job_note(const char* text, size_t size);

// Waits until one of the count jobs has ended, reading what each writes meanwhile; gives its
// place in jobs.
size_t host_jobs_wait(host_job* const* jobs, size_t count);

// Tells whether an ended job's process was started: the job server may find none for a job.
bool host_job_started(const host_job* job);

// Gives the status an ended job exited with, or -1 when it did not exit.
int host_job_status(const host_job* job);

// Gives the last text an ended job handed over with host_job_note; where the job is the quorbe
// program, whose names cannot hold a line end, the last line of its output that begins with
// "Oops!". Empty for none.
const char* host_job_message(const host_job* job);

// Frees an ended job.
void host_job_free(host_job* job);

// A pool of processes that answer questions about files in folders, each request handed with
// its folder; made before a walk, so that none holds a copy of the walk's memory.
struct host_checkers;

// The longest request and the longest answer that go between a checker and its parent.
constexpr size_t HOST_REQUEST_SIZE = 65536;
constexpr size_t HOST_ANSWER_SIZE = 4096;

// What a checker's process does with a request of size bytes about the folder handed with it:
// puts its answer in answer (HOST_ANSWER_SIZE bytes) and gives its length, at least 1.
using check_entry = size_t (*)(const host_folder* folder, const char* request, size_t size, char* answer);

// Starts count checkers, each a process that runs entry for every request handed to it, in order;
// null where the host has no such processes (Windows) or none can be started.
host_checkers* host_checkers_start(size_t count, check_entry entry);

// Gives how many checkers the pool has.
size_t host_checkers_count(const host_checkers* checkers);

// Hands checker a request of size bytes (at most HOST_REQUEST_SIZE) with folder; false when it
// cannot be handed.
bool host_checkers_send(host_checkers* checkers, size_t checker, const host_folder* folder, const char* request,
                        size_t size);

// Waits for the next answer of any checker, puts it in answer (HOST_ANSWER_SIZE bytes) and that
// checker in *checker, and gives its length; -1 when that checker ended instead, which then takes
// nothing more.
long host_checkers_receive(host_checkers* checkers, size_t* checker, char* answer);

// Ends every checker, waits for each, and frees the pool.
void host_checkers_stop(host_checkers* checkers);

// Opens the folder that holds folder (its ".."), its facts in *facts; at the top of the file
// system that is the folder itself. Null when it cannot be opened.
host_folder* host_folder_parent(const host_folder* folder, host_file_facts* facts);

// Tells whether the folder holds an entry of that name, of any kind, without following it.
bool host_folder_holds(const host_folder* folder, const char* name);

// Puts in value (size bytes) the value of the environment variable name; false when it is not set
// or does not fit.
bool host_variable(const char* name, char* value, size_t size);

// Finds the program named on the PATH as the host looks it up, but on its absolute entries alone
// (an empty entry, "." and any other relative one are passed over, so that no program of the
// current folder is found; on Windows quotes are taken off and name.exe looked for), and puts its
// full path in path (size bytes); false when there is none.
bool host_find_program(const char* name, char* path, size_t size);

// How a program run ended: it exited (status is its exit status), a signal ended it (status is
// the signal's number), or it could not be started, for want of descriptors, processes or
// memory, which may be had once other programs end (busy), or for another reason (not_started);
// status is then the host's error, and errors says it.
enum class program_end { exited, signalled, busy, not_started };

// What a program run to its end gave: how it ended, its standard output and all of its standard
// error, each ended by a NUL that is not counted.
struct host_program_run {
    program_end end;
    int status;
    char* output;
    size_t output_size;
    char* errors;
};

// Runs the program at its full path, with the null-ended list arguments (its own name first) in
// folder, entered as it is held (on Windows, by its path as walked), with this program's
// environment changed by the null-ended list changes ("NAME=value" sets NAME, "NAME" alone
// removes it), feeding it size bytes of input and reading its output as it writes, and puts what
// it gave in *run. The program gets its three standard streams and no other descriptor.
void host_run_program(const host_folder* folder, const char* program, const char* const* arguments,
                      const char* const* changes, const char* input, size_t size, host_program_run* run);

// Runs the program count times as host_run_program does, all at once where the host can, the i-th
// with the arguments arguments[i] and fed sizes[i] bytes of inputs[i], and puts what each gave in
// runs[i].
void host_run_programs(const host_folder* folder, const char* program, const char* const* const* arguments,
                       const char* const* changes, const char* const* inputs, const size_t* sizes, size_t count,
                       host_program_run* runs);

// Tells whether any variable of this program's environment has a name that starts with prefix.
bool host_variables_named(const char* prefix);

// Frees what a program run gave.
void host_program_run_free(host_program_run* run);

#endif
