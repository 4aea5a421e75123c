// The tree companion: walks the paths, screens each file, and converts the ones taken in
// processes of their own, or compares them with their conversion in this one.
#include "tree/tree.h"

#include <algorithm>
#include <cstdio>

#include "dos/text_stream.h"
#include "tree/tree_run.h"

void run_tree(char** arguments, size_t count) {
    host_start();
    tree_run run;
    read_options(run.options, arguments, count);
    if (run.options.jobs == 0)
        run.options.jobs = std::min(host_processor_count(), HOST_JOBS_LIMIT);
    // A conversion needs the program that converts each file: without it nothing is touched.
    char converter[HOST_PATH_SIZE];
    if (!run.options.check && !host_converter_present(converter, sizeof converter)) {
        report_line(run, "quorbe-tree: cannot find " + shown(run, converter) + ", which converts each file");
        exit_program(STATUS_USAGE);
    }
    run.at_terminal = host_is_terminal(host_standard_output());
    run.started = host_clock();
    for (const char* path : run.options.paths) {
        if (run.report_lost)
            break;
        take_named(run, path);
    }
    finish_conversions(run);
    clear_progress(run);
    char summary[160];
    if (run.options.check)
        std::snprintf(summary, sizeof summary, "quorbe-tree: %zu would change, %zu clean, %zu skipped, %zu not checked",
                      run.changed, run.clean, run.skipped, run.failed);
    else
        std::snprintf(summary, sizeof summary, "quorbe-tree: %zu converted, %zu skipped, %zu not converted",
                      run.changed, run.skipped, run.failed);
    report_line(run, summary);
    bool not_done = run.failed > 0 || run.report_lost || (run.options.check && run.changed > 0);
    exit_program(not_done ? STATUS_NOT_DONE : STATUS_DONE);
}
