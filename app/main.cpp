// The program's entry: hands the host's arguments to the driver.
#include "app/driver.h"
#include "dos/host.h"

int main(int argc, char** argv) {
    size_t count = 0;
    char** arguments = host_arguments(argc, argv, &count);
    run_quorbe(arguments, count);
}
