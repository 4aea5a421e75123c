// Host primitives for POSIX systems: who may change a file, and the facts a work file takes over.
#include "host.h"
#include "host_posix_parts.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The write bits of any class of user.
constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

// The permission bits the converted file carries over; set-ID and sticky bits are not among them.
constexpr mode_t PERMISSION_BITS = S_IRWXU | S_IRWXG | S_IRWXO;

// The extended attribute that holds a file's access list.
constexpr const char* ACCESS_LIST = "system.posix_acl_access";

// The name spaces of extended attributes carried over: the user's own, and two more for root.
constexpr const char* USER_ATTRIBUTES = "user.";
constexpr const char* ROOT_ATTRIBUTES[] = {"security.", "trusted."};

// The largest extended attribute value, and the longest list of names, Linux hands over.
constexpr size_t ATTRIBUTE_LIMIT = 65536;

// One extended attribute's value, read and written whole.
unsigned char attribute_value[ATTRIBUTE_LIMIT];

// Tells whether a failed call on an extended attribute means that the file has none of that name
// or that its file system keeps none.
bool no_such_attribute(int error) {
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

// Gives file to exactly the access list of model: a copy of it, or none when model has none
// (a list inherited from the directory is removed). False when that cannot be done.
bool carry_access_list(int model, int file) {
    ssize_t length = fgetxattr(model, ACCESS_LIST, attribute_value, sizeof attribute_value);
    if (length >= 0)
        return fsetxattr(file, ACCESS_LIST, attribute_value, static_cast<size_t>(length), 0) == 0;
    if (!no_such_attribute(errno))
        return false;
    return fremovexattr(file, ACCESS_LIST) == 0 || no_such_attribute(errno);
}

// Tells whether an extended attribute of this name goes over to the converted file.
bool is_carried_attribute(const char* name) {
    if (std::strncmp(name, USER_ATTRIBUTES, std::strlen(USER_ATTRIBUTES)) == 0)
        return true;
    if (geteuid() != ROOT)
        return false;
    for (const char* space : ROOT_ATTRIBUTES)
        if (std::strncmp(name, space, std::strlen(space)) == 0)
            return true;
    return false;
}

// Copies model's extended attributes that the user may set, passing over those that the file
// system refuses.
void carry_extended_attributes(int model, int file) {
    static char names[ATTRIBUTE_LIMIT];
    ssize_t length = flistxattr(model, names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char* name = names + at;
        if (!is_carried_attribute(name))
            continue;
        ssize_t size = fgetxattr(model, name, attribute_value, sizeof attribute_value);
        if (size >= 0)
            (void)fsetxattr(file, name, attribute_value, static_cast<size_t>(size), 0);
    }
}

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
    // The access list first: the permission bits then set its mask to the input's group bits.
    if (!carry_access_list(static_cast<int>(model), fd) ||
        fchmod(fd, static_cast<mode_t>(facts->permissions) & PERMISSION_BITS) != 0)
        return carried::failed;
    carry_extended_attributes(static_cast<int>(model), fd);
    return carried::all;
}

bool host_may_write(const char* path) {
    // Root may write any file: for root, a file that grants no one write access counts as read-only.
    if (geteuid() != ROOT)
        return access(path, W_OK) == 0;
    struct stat status;
    return stat(path, &status) == 0 && (status.st_mode & WRITE_BITS) != 0;
}
