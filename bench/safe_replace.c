/* The floor of a safe replace: what rewriting a file in place safely costs with no conversion
   and no checks. Reads FILE a bufferful at a time into a new private work file beside it, syncs
   and closes that, exchanges the two names in one step, removes the old file and syncs the
   directory. Usage: safe_replace FILE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { BUFFER_SIZE = 20480, PATH_SIZE = 4096 };

int main(int argc, char** argv) {
    static char buffer[BUFFER_SIZE];
    char work[PATH_SIZE];
    char directory[PATH_SIZE];
    if (argc != 2)
        return 2;
    const char* slash = strrchr(argv[1], '/');
    int cut = slash == NULL ? 0 : (int)(slash - argv[1]) + 1;
    if (snprintf(work, sizeof work, "%.*sTMP0.$$$", cut, argv[1]) >= (int)sizeof work ||
        snprintf(directory, sizeof directory, "%.*s", cut == 0 ? 1 : cut, cut == 0 ? "." : argv[1]) >=
            (int)sizeof directory)
        return 1;
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    int out = open(work, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (in < 0 || out < 0)
        return 1;
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        if (write(out, buffer, (size_t)got) != got)
            return 1;
    }
    if (fsync(out) != 0 || close(out) != 0 || renameat2(AT_FDCWD, work, AT_FDCWD, argv[1], RENAME_EXCHANGE) != 0 ||
        unlink(work) != 0)
        return 1;
    int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0)
        return 1;
    close(in);
    return 0;
}
