// quorbe-tree with a hook at the start of its first conversion: quorbe_tree_faulty COMMAND ARGS...
// COMMAND runs in a shell right before the first process is forked (with --no-git, the first
// conversion's), as another program would act between the walk's look at a file and its
// conversion; the rest goes to the program. The processes of a pool (a checker, the job server:
// each forked right after its socket pair is made) do not count. A COMMAND of fault:LIST asks
// instead for faults, a comma-separated list of:
//   kill-job    each conversion's process is killed by SIGKILL as it starts;
//   kill-checker each process of a pool is killed by SIGKILL as it starts;
//   busy-fork   every second conversion's fork fails (EAGAIN), as on a system out of processes
//               for now;
//   slow-exit   each conversion's process closes every descriptor as it ends and then waits
//               200 ms before it exits, as a loaded system may make it;
//   clock-steps the clock reads 120 ms later at each look, from its start;
//   unlistable  no folder can be listed (EACCES);
//   bad-block   a regular file reads as far as 4 KiB, and a read from there on fails (EIO);
//   short-reads each read of a regular file gives at most 4 KiB, as some file systems do.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/host.h"
#include "fault_list.h"
#include "tree/tree.h"

namespace {

const char* hook = "";

// The faults asked for after fault:, or "" for none.
const char* faults = "";

// Set in a conversion's process.
bool in_job = false;

// Whether the hook has run, in memory that the program's processes share; set from a socket pair
// until the fork that follows it.
bool* hooked = nullptr;
bool pool_next = false;

// Tells whether name is among the faults asked for.
bool faulty(const char* name) {
    return fault_listed(faults, name);
}

constexpr long CLOCK_STEP_NANOSECONDS = 120000000;
constexpr off_t BAD_BLOCK_START = 4096;
constexpr long NANOSECONDS_PER_SECOND = 1000000000;
constexpr useconds_t EXIT_DELAY_MICROSECONDS = 200000;
constexpr int DESCRIPTORS_CLOSED = 1024;

// Gives the next reading of a clock that steps on at each look.
timespec stepped_clock() {
    static long long looks = 0;
    long long nanoseconds = ++looks * CLOCK_STEP_NANOSECONDS;
    timespec now{};
    now.tv_sec = static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND);
    now.tv_nsec = static_cast<long>(nanoseconds % NANOSECONDS_PER_SECOND);
    return now;
}

}  // namespace

// Where time is 64 bits wide on a 32-bit system, the C library's clock_gettime is linked by
// another name.
#if defined(__USE_TIME_BITS64) && defined(__TIMESIZE) && __TIMESIZE == 32
#define CLOCK_CALL(prefix) prefix##__clock_gettime64
#else
#define CLOCK_CALL(prefix) prefix##clock_gettime
#endif

extern "C" {

pid_t __real_fork(void);
int __real_socketpair(int domain, int type, int protocol, int ends[2]);
int CLOCK_CALL(__real_)(clockid_t clock, timespec* now);
[[noreturn]] void __real__exit(int status);
DIR* __real_fdopendir(int fd);
ssize_t __real_read(int fd, void* buffer, size_t size);

DIR* __wrap_fdopendir(int fd) {
    if (faulty("unlistable")) {
        errno = EACCES;
        return nullptr;
    }
    return __real_fdopendir(fd);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    struct stat status;
    if (faulty("short-reads") && size > static_cast<size_t>(BAD_BLOCK_START) && fstat(fd, &status) == 0 &&
        S_ISREG(status.st_mode))
        size = static_cast<size_t>(BAD_BLOCK_START);
    if (faulty("bad-block") && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= BAD_BLOCK_START) {
            errno = EIO;
            return -1;
        }
        if (at >= 0 && size > static_cast<size_t>(BAD_BLOCK_START - at))
            size = static_cast<size_t>(BAD_BLOCK_START - at);
    }
    return __real_read(fd, buffer, size);
}

int __wrap_socketpair(int domain, int type, int protocol, int ends[2]) {
    pool_next = true;
    return __real_socketpair(domain, type, protocol, ends);
}

pid_t __wrap_fork(void) {
    bool pool = pool_next;
    pool_next = false;
    if (!pool && !*hooked) {
        *hooked = true;
        if (faults[0] == '\0' && std::system(hook) != 0)
            _exit(99);
    }
    static unsigned long job_forks = 0;
    if (!pool && faulty("busy-fork") && ++job_forks % 2 == 0) {
        errno = EAGAIN;
        return -1;
    }
    pid_t process = __real_fork();
    if (process == 0) {
        in_job = !pool;
        if (faulty(pool ? "kill-checker" : "kill-job"))
            raise(SIGKILL);
    }
    return process;
}

int CLOCK_CALL(__wrap_)(clockid_t clock, timespec* now) {
    if (!faulty("clock-steps"))
        return CLOCK_CALL(__real_)(clock, now);
    *now = stepped_clock();
    return 0;
}

[[noreturn]] void __wrap__exit(int status) {
    if (in_job && faulty("slow-exit")) {
        for (int fd = 0; fd < DESCRIPTORS_CLOSED; ++fd)
            close(fd);
        usleep(EXIT_DELAY_MICROSECONDS);
    }
    __real__exit(status);
}

}  // extern "C"

int main(int argc, char** argv) {
    size_t count = 0;
    char** arguments = host_arguments(argc, argv, &count);
    if (count < 1)
        return 2;
    hook = arguments[0];
    void* shared = mmap(nullptr, sizeof(bool), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return 2;
    hooked = static_cast<bool*>(shared);
    constexpr char FAULT_MARK[] = "fault:";
    if (std::strncmp(hook, FAULT_MARK, sizeof FAULT_MARK - 1) == 0)
        faults = hook + sizeof FAULT_MARK - 1;
    run_tree(arguments + 1, count - 1);
}
