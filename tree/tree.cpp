// The tree companion: walks the paths, screens each file, and converts the ones taken in
// processes of their own, or compares them with their conversion in this one.
#include "tree/tree.h"

#include <algorithm>
#include <cstdio>
#include <memory>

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
    // git is asked about every folder named before any file is touched: a repository it cannot
    // read ends the run.
    std::vector<std::shared_ptr<const git_view>> views;
    for (const char* path : run.options.paths) {
        std::shared_ptr<git_view> view;
        std::string why;
        if (!run.options.no_git && named_folder(path)) {
            view = std::make_shared<git_view>();
            git_answer answer = ask_git(path, view.get(), &why);
            if (answer == git_answer::failed) {
                report_line(run, git_failure(shown(run, path), shown(run, why)));
                exit_program(STATUS_USAGE);
            }
            if (answer == git_answer::none)
                view.reset();
        }
        views.push_back(view);
    }
    run.started = host_clock();
    for (size_t i = 0; i < run.options.paths.size() && !run.report_lost; ++i) {
        // A folder is listed only once no conversion runs, so that no work file of one is in it.
        if (named_folder(run.options.paths[i]))
            finish_conversions(run);
        take_named(run, run.options.paths[i], views[i]);
    }
    finish_conversions(run);
    clear_progress(run);
    char summary[160];
    if (run.options.check)
        std::snprintf(summary, sizeof summary, "quorbe-tree: %zu would change, %zu clean, %zu skipped, %zu not checked",
                      run.changed, run.clean, run.skipped, run.failed);
    else
        std::snprintf(summary, sizeof summary, "quorbe-tree: %zu converted, %zu clean, %zu skipped, %zu not converted",
                      run.changed, run.clean, run.skipped, run.failed);
    report_line(run, summary);
    bool not_done = run.failed > 0 || run.report_lost || (run.options.check && run.changed > 0);
    exit_program(not_done ? STATUS_NOT_DONE : STATUS_DONE);
}
