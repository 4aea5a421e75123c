// The tree companion's entry: hands the host's arguments to the tree's driver.
#include "dos/host.h"
#include "tree/tree.h"

int main(int argc, char** argv) {
    size_t count = 0;
    char** arguments = host_arguments(argc, argv, &count);
    run_tree(arguments, count);
}
