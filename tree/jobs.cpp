// quorbe-tree's conversions: a process for each file, at most --jobs at once, never two for one
// file, each reporting how it ended apart from what it printed.
#include <algorithm>
#include <type_traits>

#include "app/driver.h"
#include "dos/text_stream.h"
#include "tree/tree_run.h"

namespace {

// What a job for a file of an extension named by --also answers quorbe's question with.
constexpr const char YES[] = "Y";

// What a job's process checks before it converts: the file the walk found under the name (its
// identity's three parts), copied into the process that forks the job.
struct job_context {
    bool check_found;
    uint64_t found[3];
};
static_assert(std::is_trivially_copyable_v<job_context>);

// What a process for one file runs: the check that its name still holds the file the walk
// found, then quorbe's conversion of it.
[[noreturn]] void convert_in_child(char* path, const void* context) {
    const auto* job = static_cast<const job_context*>(context);
    copy_failures_to(host_job_note);
    if (job->check_found) {
        host_file_facts now;
        if (!host_name_facts(path, &now)) {
            print_message("Oops!  Cannot find file %s\n", path);
            exit_program(STATUS_NOT_DONE);
        }
        if (!now.regular || identity_of(now) != identity{job->found[0], job->found[1], job->found[2]}) {
            print_message("Oops!  %s changed while Quorbe ran; nothing was written\n", path);
            exit_program(STATUS_NOT_DONE);
        }
    }
    run_quorbe(&path, 1);
}

// Gives the message of a job that did not convert its file.
std::string message_of(const host_job* job, int status) {
    std::string message = host_job_message(job);
    if (!message.empty())
        return message;
    if (status < 0)
        return "Oops!  quorbe was ended by a signal";
    return "Oops!  quorbe ended with status " + std::to_string(status);
}

// Waits for one running conversion to end and reports it.
void finish_one(tree_run& run) {
    std::vector<host_job*> jobs;
    for (const running_job& running : run.running)
        jobs.push_back(running.job);
    size_t ended = host_jobs_wait(jobs.data(), jobs.size());
    running_job finished = run.running[ended];
    run.running.erase(run.running.begin() + static_cast<std::ptrdiff_t>(ended));
    ++run.done;
    int status = host_job_status(finished.job);
    if (!host_job_started(finished.job)) {
        fail(run, finished.path, message_for("Oops!  Cannot start a conversion of %s", finished.path));
    } else if (status == 0) {
        ++run.changed;
        report_line(run, run.options.list ? shown(run, finished.path) : "converted: " + shown(run, finished.path));
    } else {
        fail(run, finished.path, message_of(finished.job, status));
    }
    host_job_free(finished.job);
    show_progress(run);
}

}  // namespace

void convert_file(tree_run& run, const taken_file& file) {
    if (run.stopped)
        return;
    // quorbe would convert a read-only file and leave its converted text beside it.
    if (!host_may_write(file.read_path.c_str())) {
        ++run.done;
        fail(run, file.path, message_for("Oops!  Cannot replace read-only file %s; nothing was written", file.path));
        return;
    }
    // Another name of the same file waits until that file's conversion has ended.
    auto same_file = [&](const running_job& running) { return running.file == file.found; };
    while (std::any_of(run.running.begin(), run.running.end(), same_file))
        finish_one(run);
    while (run.running.size() >= run.options.jobs)
        finish_one(run);
    job_context context{file.folder != nullptr,
                        {std::get<0>(file.found), std::get<1>(file.found), std::get<2>(file.found)}};
    for (;;) {
        // Nothing this process holds to write may be written twice, once by a copy of it.
        clear_progress(run);
        flush_standard_output();
        job_failure why = job_failure::none;
        host_job* job = host_job_start(file.path.c_str(), file.folder, file.answer_yes ? YES : "", convert_in_child,
                                       &context, sizeof context, &why);
        if (job != nullptr) {
            run.running.push_back({job, file.path, file.found});
            return;
        }
        // Out of processes or descriptors for now: a job that ends frees some.
        if (why == job_failure::busy && !run.running.empty()) {
            finish_one(run);
            continue;
        }
        ++run.done;
        fail(run, file.path, message_for("Oops!  Cannot start a conversion of %s", file.path));
        return;
    }
}

void finish_conversions(tree_run& run) {
    while (!run.running.empty())
        finish_one(run);
}
