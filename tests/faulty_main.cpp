// The program with host faults on request: quorbe_faulty FAULT ARGUMENTS...
// FAULT is one of none, version2, read, sync, remove, rename; the rest goes to the program.
#include <cerrno>
#include <cstring>

#include "app/driver.h"
#include "dos/host.h"

namespace {

const char* fault = "none";

bool faulty(const char* name) {
    return std::strcmp(fault, name) == 0;
}

}  // namespace

extern "C" {

int __real_os_major_version(void);
long __real_host_read(host_file file, unsigned char* buffer, size_t size);
bool __real_host_sync(host_file file);
bool __real_host_remove(const char* path);
bool __real_host_rename_new(const char* from, const char* to);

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

}  // extern "C"

int main(int argc, char** argv) {
    if (argc > 1)
        fault = argv[1];
    run_quorbe(host_arguments(argc - 1, argv + 1));
}
