// The tree companion: walks the paths, screens each file, and converts the ones taken in
// processes of their own, or compares them with their conversion in this one.
#include "tree/tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dos/text_stream.h"
#include "dos/windows_names.h"
#include "tree/tree_run.h"

namespace {

// A path named on the command line: whether it leads to a folder, which folder, and what git takes
// there.
struct named_path {
    const char* path;
    bool folder;
    identity id;
    std::shared_ptr<const git_view> git;
};

// Ends the run before any file is touched, for a repository at path that git cannot read: why,
// then git's last line indented.
[[noreturn]] void git_refused(tree_run& run, const char* path, const std::string& why, const std::string& hint) {
    report_error(run, "quorbe-tree: " + git_failure(shown(run, path), shown(run, why)));
    if (!hint.empty())
        report_error(run, "  " + shown(run, hint));
    // The job servers and checkers, made already, end before this run does.
    host_jobs_end();
    finish_checks(run);
    exit_program(STATUS_USAGE);
}

// Ends the run before any file is touched where a path named, not a folder that can be opened,
// is nothing the walk can take: it names nothing, cannot be looked at, is a folder that cannot be
// read, or is neither a file nor a folder (nor a link, which is followed by quorbe's rules).
void take_named_path(tree_run& run, const char* path) {
    host_file_facts facts{};
    char target[HOST_PATH_SIZE];
    std::string refusal;
    const std::string neither = "quorbe-tree: " + shown(run, path) + " is neither a file nor a folder";
    // A name that Windows opens as a device or a pipe is never opened, not even to look at it.
    if (HOST_SEPARATOR == '\\' && is_device_name(path)) {
        refusal = neither;
    } else {
        switch (host_look_at_name(path, &facts)) {
        case name_look::absent: refusal = "quorbe-tree: cannot find " + shown(run, path); break;
        case name_look::failed: refusal = "quorbe-tree: cannot read " + shown(run, path); break;
        case name_look::found:
            if (facts.directory)
                refusal = "quorbe-tree: cannot read " + shown(run, path);
            else if (!facts.regular && host_link_target(path, target, sizeof target) && std::strcmp(target, path) == 0)
                refusal = neither;
            break;
        }
    }
    if (refusal.empty())
        return;
    report_error(run, refusal);
    exit_program(STATUS_USAGE);
}

}  // namespace

void run_tree(char** arguments, size_t count) {
    host_start();
    tree_run run;
    read_options(run.options, arguments, count);
    if (run.options.from_stdin)
        filter_standard_input(run);
    if (run.options.jobs == 0)
        run.options.jobs = std::min(host_processor_count(), HOST_JOBS_LIMIT);
    // A conversion needs the program that converts each file: without it nothing is touched.
    char converter[HOST_PATH_SIZE];
    if (!run.options.check && !host_converter_present(converter, sizeof converter)) {
        report_error(run, "quorbe-tree: cannot find " + shown(run, converter) + ", which converts each file");
        exit_program(STATUS_USAGE);
    }
    // Every path named is looked at before a process is made or a file touched.
    for (const char* path : run.options.paths) {
        host_file_facts facts{};
        host_folder* root = open_named_folder(path, &facts);
        if (root == nullptr)
            take_named_path(run, path);
        host_folder_close(root);
    }
    run.at_terminal = host_is_terminal(host_standard_output());
    // The checkers and the job server are made before anything is walked, so that no process
    // copies the walk's memory.
    start_checkers(run);
    if (!run.options.check)
        host_jobs_prepare(run.options.jobs);
    // git is asked about every folder named, as opened, before any file is touched: a repository
    // git cannot read ends the run. Each folder is let go until its walk, so that many named hold no
    // descriptors meanwhile, and its walk must open the very folder git was asked about.
    std::string why;
    std::string hint;
    bool git_ready = false;
    std::vector<named_path> named;
    for (const char* path : run.options.paths) {
        host_file_facts facts{};
        host_folder* root = open_named_folder(path, &facts);
        named_path entry{path, root != nullptr, identity_of(facts), nullptr};
        // git is found and the caller's repository read once, by the first git a folder needs.
        if (!git_ready && !run.options.no_git) {
            git_ready = true;
            if (!prepare_git(run.git, &why, &hint))
                git_refused(run, ".", why, hint);
        }
        if (root != nullptr && !run.options.no_git) {
            auto view = std::make_shared<git_view>();
            git_answer answer = ask_git(run.git, root, facts, git_scope::named, view.get(), &why, &hint);
            if (answer == git_answer::failed)
                git_refused(run, path, why, hint);
            if (answer == git_answer::view)
                entry.git = view;
        }
        host_folder_close(root);
        named.push_back(entry);
    }
    run.started = host_clock();
    for (size_t i = 0; i < named.size() && !run.stopped; ++i) {
        const named_path& entry = named[i];
        if (!entry.folder) {
            take_named_file(run, entry.path);
            continue;
        }
        // A folder is listed only once no conversion runs, so that no work file of one is in it.
        finish_conversions(run);
        host_file_facts facts;
        host_folder* root = open_named_folder(entry.path, &facts);
        if (root == nullptr || identity_of(facts) != entry.id) {
            host_folder_close(root);
            fail(run, entry.path, message_for("Oops!  %s changed while Quorbe ran; nothing was written", entry.path));
            continue;
        }
        walk_named(run, entry.path, root, facts, entry.git);
    }
    finish_conversions(run);
    host_jobs_end();
    finish_checks(run);
    clear_progress(run);
    char summary[160];
    if (run.options.check)
        std::snprintf(summary, sizeof summary, "quorbe-tree: %zu would change, %zu clean, %zu skipped, %zu not checked",
                      run.changed, run.clean, run.skipped, run.failed);
    else
        std::snprintf(summary, sizeof summary, "quorbe-tree: %zu converted, %zu clean, %zu skipped, %zu not converted",
                      run.changed, run.clean, run.skipped, run.failed);
    // A list names files and nothing else.
    if (!run.options.list)
        report_line(run, summary);
    bool not_done = run.failed > 0 || run.report_lost || (run.options.check && run.changed > 0);
    exit_program(not_done ? STATUS_NOT_DONE : STATUS_DONE);
}
