// quorbe-tree with a hook at the start of its first conversion: quorbe_tree_faulty COMMAND ARGS...
// COMMAND runs in a shell right before the first process is forked (with --no-git, the first
// conversion's), as another program would act between the walk's look at a file and its
// conversion; the rest goes to the program.
#include <cstdlib>

#include <unistd.h>

#include "dos/host.h"
#include "tree/tree.h"

namespace {

const char* hook = "";

}  // namespace

extern "C" {

pid_t __real_fork(void);

pid_t __wrap_fork(void) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        if (std::system(hook) != 0)
            _exit(99);
    }
    return __real_fork();
}

}  // extern "C"

int main(int argc, char** argv) {
    size_t count = 0;
    char** arguments = host_arguments(argc, argv, &count);
    if (count < 1)
        return 2;
    hook = arguments[0];
    run_tree(arguments + 1, count - 1);
}
