// Host primitives: the only calls into the operating system, one implementation file per host family.
#ifndef QUORBE_DOS_HOST_H
#define QUORBE_DOS_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A handle to an open host file, wide enough for any host's; NO_HOST_FILE stands for none.
using host_file = std::intptr_t;
constexpr host_file NO_HOST_FILE = -1;

// What asking a name for its attributes tells about it.
enum class name_probe { exists, absent, unusable };

// C linkage keeps the names plain, so that a test build can interpose on them at link time.
extern "C" {

// Gives the host's DOS major version number; every supported host counts as 3 or later.
int os_major_version(void);

// Opens an existing regular file for reading without blocking; NO_HOST_FILE for anything else.
host_file host_open_read(const char* path);

// Creates a new file for writing, never opening a name that exists; its permissions are no
// wider than the read and write permissions of model. Sets *taken when the name exists.
host_file host_create_new(const char* path, host_file model, bool* taken);

// Reads up to size bytes; gives the count, 0 at the end of the file, or -1 on failure.
long host_read(host_file file, unsigned char* buffer, size_t size);

// Writes all size bytes; gives false when fewer reached the file.
bool host_write(host_file file, const unsigned char* bytes, size_t size);

// Asks the host to put the file's data on stable storage; false on failure.
bool host_sync(host_file file);

// Closes the file; false when the host reports a failure.
bool host_close(host_file file);

// Deletes the named file; false on failure.
bool host_remove(const char* path);

// Renames from to to within one volume, failing while a file named to exists.
bool host_rename_new(const char* from, const char* to);

// Asks for the attributes of a name, without following a symbolic link.
name_probe host_probe(const char* path);

// Tells whether the file is a character device (a console, a terminal, a null device).
bool host_is_char_device(host_file file);

// Reads one key from standard input without echo or line editing; -1 when input is exhausted.
int read_key(void);

// Puts the console back as the program found it.
void host_restore_console(void);

// Ends the process with the status, at once.
[[noreturn]] void host_exit(int status);

}  // extern "C"

// Gives the host's standard output.
host_file host_standard_output();

// The separator the host puts between a directory and a name.
char host_path_separator();

// Gives the program's arguments, without the program's own name, split by the host's rules.
std::vector<std::string> host_arguments(int argc, char** argv);

#endif
