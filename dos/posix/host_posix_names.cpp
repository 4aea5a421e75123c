// Host primitives for POSIX systems: names, the files links lead to, and the program's arguments.
#include "dos/host.h"
#include "host_posix_parts.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Symbolic links followed from one name before it counts as a loop.
constexpr int LINK_LIMIT = 40;

}  // namespace

bool host_directory_prefix(const char* path, char* prefix, size_t size) {
    // Every character but the slash is part of a name here: backslashes, colons, leading blanks.
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? copy_path(prefix, size, "./", 2)
                            : copy_path(prefix, size, path, static_cast<size_t>(slash + 1 - path));
}

bool host_link_target(const char* path, char* target, size_t size) {
    if (!copy_path(target, size, path, std::strlen(path)))
        return false;
    // In a directory handed over held, the name is taken as it is: a link there is refused.
    if (names_held_as_given() && locate(path).directory != AT_FDCWD) {
        struct stat status;
        if (name_status(path, &status) != 0)
            return true;
        note_seen(path, status, true);
        return !S_ISLNK(status.st_mode);
    }
    uid_t link_owners[LINK_LIMIT];
    int hops = 0;
    struct stat typed_status;
    bool have_typed = false;
    for (; hops < LINK_LIMIT; ++hops) {
        struct stat status;
        if (lstat(target, &status) != 0)
            break;
        if (hops == 0) {
            typed_status = status;
            have_typed = true;
        }
        if (!S_ISLNK(status.st_mode))
            break;
        link_owners[hops] = status.st_uid;
        char link[HOST_PATH_SIZE];
        ssize_t length = readlink(target, link, sizeof link);
        if (length < 0 || static_cast<size_t>(length) >= sizeof link)
            break;
        // A relative link is read from the directory that holds it.
        const char* slash = std::strrchr(target, '/');
        size_t kept = link[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash + 1 - target);
        if (!copy_path(target + kept, size - kept, link, static_cast<size_t>(length)))
            return false;
    }
    // A link is followed only when it is the user's own or that of the file's owner, so that a
    // link planted by someone else never leads the program to a file of their choosing.
    if (hops == 0) {
        if (have_typed)
            note_seen(target, typed_status, true);
        return true;
    }
    struct stat status;
    if (lstat(target, &status) != 0)
        return true;
    note_seen(target, status, false);
    for (int hop = 0; hop < hops; ++hop)
        if (link_owners[hop] != geteuid() && link_owners[hop] != status.st_uid)
            return false;
    return true;
}

bool host_leads_to(const char* path, const host_file_facts* opened) {
    // The system's own lookup, links and all: a link of /proc, whose text is no path, leads to
    // its file here and nowhere else. A name that was no link was looked up so already.
    struct stat typed;
    const struct stat* seen = seen_status(path);
    if (seen == nullptr || !seen_typed_and_no_link()) {
        if (stat(path, &typed) != 0)
            return false;
        seen = &typed;
    }
    return static_cast<uint64_t>(seen->st_dev) == opened->volume &&
           static_cast<uint64_t>(seen->st_ino) == opened->index;
}

bool host_opened_name(const char* path, char* name, size_t size) {
    return copy_path(name, size, path, std::strlen(path));
}

char** host_arguments(int argc, char** argv, size_t* count) {
    // The shell has already split the command line into words.
    *count = argc > 0 ? static_cast<size_t>(argc - 1) : 0;
    return argc > 0 ? argv + 1 : argv;
}

bool host_fold_name(const char* name, char* folded, size_t size) {
    size_t length = std::strlen(name);
    if (length >= size)
        return false;
    for (size_t i = 0; i <= length; ++i)
        folded[i] = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    return true;
}
