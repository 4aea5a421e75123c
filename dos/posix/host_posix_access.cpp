// Host primitives for POSIX systems: who may change a file, and the facts a work file takes over.
#include "dos/host.h"
#include "host_posix_parts.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(QUORBE_POSIX_ONLY)
#include <sys/xattr.h>
#endif

namespace {

// The write bits of any class of user.
constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

// The permission bits the converted file carries over; set-ID and sticky bits are not among them.
constexpr mode_t PERMISSION_BITS = S_IRWXU | S_IRWXG | S_IRWXO;

#if !defined(QUORBE_POSIX_ONLY)
// The extended attribute that holds a file's access list.
constexpr const char* ACCESS_LIST = "system.posix_acl_access";

// The name spaces of extended attributes carried over: the user's own, and two more for root.
constexpr const char* USER_ATTRIBUTES = "user.";
constexpr const char* ROOT_ATTRIBUTES[] = {"security.", "trusted."};

// File capabilities grant privileges to a program's text; the system drops them when the text
// changes, and new text never takes them over.
constexpr const char* CAPABILITIES = "security.capability";

// The largest extended attribute value, and the longest list of names, Linux hands over.
constexpr size_t ATTRIBUTE_LIMIT = 65536;

// One extended attribute's value, read and written whole.
unsigned char attribute_value[ATTRIBUTE_LIMIT];

// Tells whether a failed call on an extended attribute means that the file has none of that name.
bool no_such_attribute(int error) {
#ifdef ENOATTR
    if (error == ENOATTR)
        return true;
#endif
    return error == ENODATA;
}

// Tells whether a failed call on extended attributes means that the file system keeps none.
bool no_attributes_kept(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// The names of the model's extended attributes, one after the other, each ending in a NUL.
char attribute_names[ATTRIBUTE_LIMIT];

// Puts the names of model's extended attributes in attribute_names and gives their length: 0 on
// a file system that keeps none, -1 when they cannot be read.
ssize_t list_attributes(int model) {
    ssize_t length = flistxattr(model, attribute_names, sizeof attribute_names);
    if (length < 0)
        return no_attributes_kept(errno) ? 0 : -1;
    return length;
}

// What read_attribute gives for an attribute that the model does not have (any more).
constexpr ssize_t NO_VALUE = -2;

// Reads model's attribute of that name into attribute_value: its length, NO_VALUE when the model
// has none of that name (one removed since it was listed), or -1 when it cannot be read.
ssize_t read_attribute(int model, const char* name) {
    ssize_t length = fgetxattr(model, name, attribute_value, sizeof attribute_value);
    if (length < 0 && no_such_attribute(errno))
        return NO_VALUE;
    return length;
}

// Tells whether the list of names holds name.
bool is_listed(const char* name, ssize_t length) {
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(attribute_names + at)) + 1)
        if (std::strcmp(attribute_names + at, name) == 0)
            return true;
    return false;
}

// Gives file to exactly the access list of model, whose attribute names are listed: a copy of
// it, or none when model has none (a list inherited from the directory is removed). False when
// that cannot be done, or the model's list cannot be read: a list never read is never taken for
// none.
bool carry_access_list(int model, int file, ssize_t listed) {
    ssize_t length = is_listed(ACCESS_LIST, listed) ? read_attribute(model, ACCESS_LIST) : NO_VALUE;
    if (length >= 0)
        return fsetxattr(file, ACCESS_LIST, attribute_value, static_cast<size_t>(length), 0) == 0;
    if (length != NO_VALUE)
        return false;
    return fremovexattr(file, ACCESS_LIST) == 0 || no_such_attribute(errno) || no_attributes_kept(errno);
}

// Tells whether an extended attribute of this name goes over to the converted file.
bool is_carried_attribute(const char* name) {
    if (std::strcmp(name, CAPABILITIES) == 0)
        return false;
    if (std::strncmp(name, USER_ATTRIBUTES, std::strlen(USER_ATTRIBUTES)) == 0)
        return true;
    if (geteuid() != ROOT)
        return false;
    for (const char* space : ROOT_ATTRIBUTES)
        if (std::strncmp(name, space, std::strlen(space)) == 0)
            return true;
    return false;
}

// Copies model's listed extended attributes that the user may set, passing over those that the
// file system refuses to set; false when one of them cannot be read.
bool carry_extended_attributes(int model, int file, ssize_t listed) {
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(attribute_names + at)) + 1) {
        const char* name = attribute_names + at;
        if (!is_carried_attribute(name))
            continue;
        ssize_t size = read_attribute(model, name);
        if (size == NO_VALUE)
            continue;
        if (size < 0)
            return false;
        (void)fsetxattr(file, name, attribute_value, static_cast<size_t>(size), 0);
    }
    return true;
}

#endif

}  // namespace

carried host_take_facts(host_file file, host_file model, const host_file_facts* facts) {
    int fd = static_cast<int>(file);
    struct stat status;
    if (fstat(fd, &status) != 0)
        return carried::failed;
    uid_t owner = static_cast<uid_t>(facts->owner);
    gid_t group = static_cast<gid_t>(facts->group);
    if ((status.st_uid != owner || status.st_gid != group) && fchown(fd, owner, group) != 0)
        return carried::not_owner;
#if defined(QUORBE_POSIX_ONLY)
    // POSIX has no access lists or extended attributes to carry: the permission bits alone.
    (void)model;
    if (fchmod(fd, static_cast<mode_t>(facts->permissions) & PERMISSION_BITS) != 0)
        return carried::failed;
#else
    // The access list first: the permission bits then set its mask to the input's group bits.
    ssize_t listed = list_attributes(static_cast<int>(model));
    if (listed < 0 || !carry_access_list(static_cast<int>(model), fd, listed) ||
        fchmod(fd, static_cast<mode_t>(facts->permissions) & PERMISSION_BITS) != 0 ||
        !carry_extended_attributes(static_cast<int>(model), fd, listed))
        return carried::failed;
#endif
    return carried::all;
}

bool host_may_write(const char* path) {
    located_name where = locate(path);
    // Root may write any file: for root, a file that grants no one write access counts as read-only.
    if (geteuid() != ROOT)
        return faccessat(where.directory, where.name, W_OK, 0) == 0;
    struct stat status;
    return fstatat(where.directory, where.name, &status, 0) == 0 && (status.st_mode & WRITE_BITS) != 0;
}

bool host_narrow_to(const char* path, const char* model) {
    located_name file = locate(path);
    located_name now = locate(model);
    struct stat kept;
    struct stat input;
    if (fstatat(file.directory, file.name, &kept, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(kept.st_mode))
        return false;
    // Where the input is no longer a file to go by, the kept file is its owner's alone.
    mode_t allowed = fstatat(now.directory, now.name, &input, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(input.st_mode)
                         ? input.st_mode & PERMISSION_BITS
                         : S_IRUSR | S_IWUSR;
    mode_t narrowed = kept.st_mode & PERMISSION_BITS & allowed;
    return narrowed == (kept.st_mode & PERMISSION_BITS) || fchmodat(file.directory, file.name, narrowed, 0) == 0;
}
