// Host primitives: the only calls into the operating system, each host family's in a folder of its own.
#ifndef QUORBE_DOS_HOST_H
#define QUORBE_DOS_HOST_H

#include <cstddef>
#include <cstdint>

// A handle to an open host file, wide enough for any host's; NO_HOST_FILE stands for none.
using host_file = std::intptr_t;
constexpr host_file NO_HOST_FILE = -1;

// What asking a name for its attributes tells about it.
enum class name_probe { exists, absent, unusable };

// What the host tells of a file: which file it is, who may use it how, and when it last changed.
struct host_file_facts {
    uint64_t volume;      // the device or volume that holds the file
    uint64_t index;       // the file's number on that volume
    uint64_t index_high;  // its upper 64 bits, on a host whose file numbers have 128
    uint32_t owner;
    uint32_t group;
    uint32_t permissions;  // in the host's own form
    uint64_t size;
    int64_t modified;  // when its data last changed, in nanoseconds
    int64_t changed;   // when its data or facts last changed, in nanoseconds; 0 where the host keeps no such time
    bool regular;      // a regular file, not a directory, link or device
    bool directory;    // a directory, not a link to one
};

// How a work file took the input's facts.
enum class carried { all, not_owner, failed };

// How an exchange of two names went.
enum class exchange_result { exchanged, unsupported, failed };

// What a look at a name found: a file, no file of that name (nor a folder on its way), or no
// answer at all.
enum class name_look { found, absent, failed };

// C linkage keeps the names plain, so that a test build can interpose on them at link time.
extern "C" {

// Makes sure standard input, output and error are open, giving the null device to any that is
// closed, so that no file the program opens can take their place; a reader of standard output
// that goes away never ends the program.
void host_start(void);

// Gives the host's DOS major version number; every supported host counts as 3 or later.
int os_major_version(void);

// Opens an existing regular file for reading without blocking, following no symbolic link in
// its final component, and puts its facts as it was opened in *facts (unless facts is null);
// NO_HOST_FILE for anything else.
host_file host_open_read(const char* path, host_file_facts* facts);

// Creates a new file for writing that only its owner may read and write, never opening a name
// that exists; sets *taken when the name exists. Until host_keep_new_file, a signal that ends
// the program first removes the file.
host_file host_create_new(const char* path, bool* taken);

// The file that host_create_new made is no longer removed by a signal that ends the program.
void host_keep_new_file(void);

// Holds back the signals and console events that end the program, or lets them through again: one
// that came meanwhile then ends it as it would have.
void host_hold_ending_signals(bool hold);

// Reads up to size bytes; gives the count, 0 at the end of the file, or -1 on failure.
long host_read(host_file file, unsigned char* buffer, size_t size);

// Tells the facts of an open file; false on failure.
bool host_file_facts_of(host_file file, host_file_facts* facts);

// Tells the facts of what a name holds, without following a symbolic link; false on failure.
bool host_name_facts(const char* path, host_file_facts* facts);

// Looks at what a name holds without following a symbolic link, its facts in *facts when found,
// and tells a name that holds nothing apart from a look that failed.
name_look host_look_at_name(const char* path, host_file_facts* facts);

// Gives the open file the owner and group of facts, then exactly its permissions and the access
// list and extended attributes of model, the file that facts describe. Gives not_owner, having
// changed nothing, when the owner or group cannot be given; failed when the rest cannot.
carried host_take_facts(host_file file, host_file model, const host_file_facts* facts);

// Writes all size bytes; gives false when fewer reached the file.
bool host_write(host_file file, const unsigned char* bytes, size_t size);

// A second thread that writes one file's bytes in the order they are handed over.
struct host_writer;

// How many writes can be handed over and not yet done; handing over one more waits.
// About 1 MiB of bufferfuls, so that the two threads wake each other seldom.
constexpr size_t HOST_WRITER_DEPTH = 48;

// Starts a writer for an open file; null where the host cannot, and the writes stay the caller's.
host_writer* host_writer_start(host_file file);

// Hands over size bytes to be written after those handed over before, waiting while
// HOST_WRITER_DEPTH writes are not yet done; the bytes must stay as they are until then. Gives
// false once a write has failed; every write after a failed one is passed over.
bool host_writer_queue(host_writer* writer, const unsigned char* bytes, size_t size);

// Waits until every write handed over is done; false when one failed.
bool host_writer_wait(host_writer* writer);

// Does the writes still handed over, ends the thread and frees the writer; false when a write
// failed.
bool host_writer_stop(host_writer* writer);

// A second thread that reads one file ahead, a bufferful at a time, into a ring of buffers.
struct host_reader;

// How many bufferfuls the reader may hold read and not yet taken; it reads no further meanwhile.
constexpr size_t HOST_READER_DEPTH = 16;

// Starts a reader for an open file from where the file stands, reading size bytes at a time into
// the HOST_READER_DEPTH + 1 buffers in turn, of which the caller holds the last as it starts; null
// where the host cannot, and the reads stay the caller's.
host_reader* host_reader_start(host_file file, unsigned char* const* buffers, size_t size);

// Gives the buffer the caller held back to the reader and takes the next bufferful read, waiting
// for it: its length, 0 at the file's end, or -1 where the read failed (after either the reader
// reads no more); for a length above 0, its buffer in *bytes, the caller's until the next call.
long host_reader_next(host_reader* reader, unsigned char** bytes);

// Ends the thread once its read in progress is done, and frees the reader.
void host_reader_stop(host_reader* reader);

// Asks the host to put the file's data on stable storage; false on failure.
bool host_sync(host_file file);

// Closes the file; false when the host reports a failure.
bool host_close(host_file file);

// Deletes the named file; false on failure.
bool host_remove(const char* path);

// Tells whether the program's user may change the file at path: a read-only file is never
// replaced.
bool host_may_write(const char* path);

// Takes from the file at path every permission that the file at model does not give now, or
// every one but its owner's where model names no regular file; false where that cannot be done.
bool host_narrow_to(const char* path, const char* model);

// Swaps the files that two names hold in one atomic step; unsupported where the host or the
// file system cannot, with nothing changed.
exchange_result host_exchange(const char* first, const char* second);

// Puts the file from in the place of to. Where the host can, this is one atomic step, so that to
// names the old file or the new one at every instant; a host that cannot deletes to and then
// renames from, never over a file that exists. On failure to is left as it was where the host
// replaces atomically.
bool host_replace(const char* from, const char* to);

// Puts the directory that holds path, with the names it lists, on stable storage.
bool host_sync_directory_of(const char* path);

// Asks for the attributes of a name, without following a symbolic link.
name_probe host_probe(const char* path);

// Tells whether the file is a character device (a console, a terminal, a null device).
bool host_is_char_device(host_file file);

// Tells whether the file is a terminal that shows characters in UTF-8 rather than in the DOS
// code page.
bool host_shows_utf8(host_file file);

// Reads one key from standard input without echo or line editing; -1 when input is exhausted.
int read_key(void);

// Puts the console back as the program found it.
void host_restore_console(void);

// Ends the process with the status, at once.
[[noreturn]] void host_exit(int status);

}  // extern "C"

// Gives the host's standard output.
host_file host_standard_output();

// Gives the host's standard error.
host_file host_standard_error();

// Gives the host's standard input.
host_file host_standard_input();

// The room for a path that the host's names can fill.
constexpr size_t HOST_PATH_SIZE = 8192;

// Puts in prefix (size bytes) what goes before a name to put it in the directory that holds
// path, by the host's own path rules and from the whole path as typed ("./" for a name with no
// directory on POSIX); false when it does not fit.
bool host_directory_prefix(const char* path, char* prefix, size_t size);

// Puts in target (size bytes) the path of the file that path names once the symbolic links its
// final component leads through are followed: path itself when it is no link. False when a link
// of the chain belongs neither to the program's user nor to the owner of the file it leads to,
// or the path does not fit.
bool host_link_target(const char* path, char* target, size_t size);

// Tells whether path, looked up by the host itself with every link followed, leads to the file
// that opened describes.
bool host_leads_to(const char* path, const host_file_facts* opened);

// Puts in name (size bytes) the name the host opens for path: path itself, but on Windows without
// the dots and blanks that end its final component; false when it does not fit.
bool host_opened_name(const char* path, char* name, size_t size);

// Gives the program's arguments, without the program's own name, split by the host's rules,
// and their count in *count.
char** host_arguments(int argc, char** argv, size_t* count);

// Gives how many processors the program may run on.
size_t host_processor_count();

// Gives a time in nanoseconds that only ever grows, for measuring how long things take.
int64_t host_clock();

// Tells whether the file is a terminal or a console that a person reads.
bool host_is_terminal(host_file file);

#endif
