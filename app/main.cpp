// The program's entry: hands the host's arguments to the driver.
#include "app/driver.h"
#include "dos/host.h"

int main(int argc, char** argv) {
    run_quorbe(host_arguments(argc, argv));
}
