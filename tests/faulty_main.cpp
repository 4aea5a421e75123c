// The program with host faults on request: quorbe_faulty FAULT ARGUMENTS...
// FAULT is a comma-separated list of none, version2, read, sync, remove, rename, create, probe (no directory can be
// probed) and probe-dir (only the current directory can); the rest goes to the program.
#include <cerrno>
#include <cstring>

#include "app/driver.h"
#include "dos/host.h"

namespace {

const char* fault = "none";

// Tells whether name is among the comma-separated faults asked for.
bool faulty(const char* name) {
    size_t length = std::strlen(name);
    for (const char* p = fault; *p != '\0'; p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : "")
        if (std::strncmp(p, name, length) == 0 && (p[length] == ',' || p[length] == '\0'))
            return true;
    return false;
}

}  // namespace

extern "C" {

int __real_os_major_version(void);
long __real_host_read(host_file file, unsigned char* buffer, size_t size);
bool __real_host_sync(host_file file);
bool __real_host_remove(const char* path);
bool __real_host_rename_new(const char* from, const char* to);
host_file __real_host_create_new(const char* path, host_file model, bool* taken);
name_probe __real_host_probe(const char* path);

int __wrap_os_major_version(void) {
    return faulty("version2") ? 2 : __real_os_major_version();
}

long __wrap_host_read(host_file file, unsigned char* buffer, size_t size) {
    // The first read succeeds, so that the failure comes in the middle of the text.
    static int reads = 0;
    if (faulty("read") && reads++ > 0) {
        errno = EIO;
        return -1;
    }
    return __real_host_read(file, buffer, size);
}

bool __wrap_host_sync(host_file file) {
    return !faulty("sync") && __real_host_sync(file);
}

bool __wrap_host_remove(const char* path) {
    return !faulty("remove") && __real_host_remove(path);
}

bool __wrap_host_rename_new(const char* from, const char* to) {
    return !faulty("rename") && __real_host_rename_new(from, to);
}

host_file __wrap_host_create_new(const char* path, host_file model, bool* taken) {
    if (faulty("create")) {
        *taken = false;
        return NO_HOST_FILE;
    }
    return __real_host_create_new(path, model, taken);
}

name_probe __wrap_host_probe(const char* path) {
    if (faulty("probe") || (faulty("probe-dir") && std::strchr(path, '/') != nullptr))
        return name_probe::unusable;
    return __real_host_probe(path);
}

}  // extern "C"

int main(int argc, char** argv) {
    if (argc > 1)
        fault = argv[1];
    run_quorbe(host_arguments(argc - 1, argv + 1));
}
