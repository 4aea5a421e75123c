// Host primitives for POSIX systems: quorbe-tree's side of its job servers, made before the walk,
// each handed jobs to fork and telling how each started and ended.
#include "dos/host.h"
#include "host_posix_job_messages.h"
#include "host_posix_parts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How many jobs' forks a server takes on, at most: a fork takes a while, and several servers fork
// at once.
constexpr size_t JOBS_A_SERVER = 4;

// A server: its process, this process's end of its socket (-1 once lost), the jobs handed over
// whose start is not yet told, in order, and those started whose end is not.
struct job_server {
    pid_t process;
    int socket;
    std::deque<host_job*> starting;
    std::deque<host_job*> running;
};
std::deque<job_server> servers;

// Lets a server go once its socket fails: a job of its whose ending is unknown did not exit.
void lose_server(job_server& server) {
    if (server.socket >= 0)
        close(server.socket);
    server.socket = -1;
    for (auto* jobs : {&server.starting, &server.running}) {
        for (host_job* job : *jobs) {
            job->status = -1;
            job->ended = true;
        }
        jobs->clear();
    }
}

// Gives the server with the fewest jobs on hand, other than the one to pass over, among those with
// a job on hand (running, or handed over and not yet told to have started) where busy_only is set;
// null when there is none.
job_server* least_busy(const job_server* passed_over, bool busy_only) {
    job_server* least = nullptr;
    auto load = [](const job_server& server) { return server.starting.size() + server.running.size(); };
    for (job_server& server : servers)
        if (server.socket >= 0 && &server != passed_over && (!busy_only || load(server) > 0) &&
            (least == nullptr || load(server) < load(*least)))
            least = &server;
    return least;
}

// Hands a job's request to a server with the count descriptors its process is to have; false when
// it cannot be handed over, and the server is lost.
bool hand_over(job_server& server, host_job* job, const int* fds, size_t count) {
    if (!send_with_descriptors(server.socket, job->request, job->request_size, fds, count)) {
        lose_server(server);
        return false;
    }
    server.starting.push_back(job);
    return true;
}

// Takes a report of a server's, with the descriptors handed back with it: the next job handed over
// started, or could not be, or a job ended. A job that found no process for now at a server with no
// job of its own running goes to one that has some on hand, started or not yet told to have, which
// waits for one of them to end; it fails only where no job is on hand anywhere.
void take_report(job_server& server, const job_report& report, const int* fds, size_t count) {
    if (report.kind == ENDED) {
        for (auto job = server.running.begin(); job != server.running.end(); ++job)
            if ((*job)->process == report.process) {
                (*job)->status = WIFEXITED(report.value) ? WEXITSTATUS(report.value) : -1;
                (*job)->ended = true;
                server.running.erase(job);
                return;
            }
        return;
    }
    if (server.starting.empty())
        return;
    host_job* job = server.starting.front();
    server.starting.pop_front();
    if (report.kind == STARTED) {
        job->process = report.process;
        server.running.push_back(job);
        return;
    }
    job_server* other = fork_may_work_later(report.value) ? least_busy(&server, true) : nullptr;
    if (other == nullptr || !hand_over(*other, job, fds, count)) {
        job->not_started = true;
        job->status = -1;
        job->ended = true;
    }
}

// Reads every report a server has for now; false once it is lost.
bool read_reports(job_server& server) {
    while (server.socket >= 0) {
        job_report report;
        int fds[REQUEST_DESCRIPTORS];
        size_t count = 0;
        ssize_t got = receive_with_descriptors(server.socket, &report, sizeof report, fds, &count, false);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got == static_cast<ssize_t>(sizeof report))
            take_report(server, report, fds, count);
        for (size_t i = 0; i < count; ++i)
            close(fds[i]);
        if (got != static_cast<ssize_t>(sizeof report))
            lose_server(server);
    }
    return false;
}

}  // namespace

void host_jobs_prepare(size_t jobs) {
    if (!servers.empty())
        return;
    size_t count = std::min((jobs + JOBS_A_SERVER - 1) / JOBS_A_SERVER, JOB_SERVERS_LIMIT);
    std::vector<int> held;
    for (size_t i = 0; i < count; ++i) {
        int end = -1;
        pid_t process = fork_with_socket(held.data(), held.size(), &end);
        if (process == 0)
            serve_jobs(end);
        if (process < 0)
            return;
        servers.push_back({process, end, {}, {}});
        held.push_back(end);
    }
}

void host_jobs_end() {
    // A server reaps every job before it tells of its end, and ends at its socket's end.
    for (job_server& server : servers)
        lose_server(server);
    for (const job_server& server : servers)
        while (waitpid(server.process, nullptr, 0) < 0 && errno == EINTR) {
        }
    servers.clear();
}

served_start start_served_job(host_job* job, int input, int output, int notes, const host_folder* folder,
                              job_entry entry, const void* context, size_t context_size) {
    size_t path_size = std::strlen(job->path) + 1;
    job_server* server = least_busy(nullptr, false);
    if (server == nullptr || context_size > JOB_CONTEXT_LIMIT || path_size > HOST_PATH_SIZE)
        return served_start::no_server;
    job_request head{entry, static_cast<uint32_t>(context_size), static_cast<uint32_t>(path_size),
                     static_cast<uint8_t>(folder != nullptr)};
    job->request_size = sizeof head + context_size + path_size;
    job->request = static_cast<char*>(std::malloc(job->request_size));
    if (job->request == nullptr)
        return served_start::no_server;
    std::memcpy(job->request, &head, sizeof head);
    std::memcpy(job->request + sizeof head, context, context_size);
    std::memcpy(job->request + sizeof head + context_size, job->path, path_size);
    int fds[REQUEST_DESCRIPTORS] = {input, output, notes, folder != nullptr ? folder->fd : -1};
    // Where nothing was handed over, the job is forked here instead.
    if (!hand_over(*server, job, fds, folder != nullptr ? REQUEST_DESCRIPTORS : REQUEST_DESCRIPTORS - 1))
        return served_start::no_server;
    // How the job started is told later, in the order the jobs were handed over.
    job->served = true;
    return served_start::started;
}

size_t job_server_sockets(int* sockets, size_t size) {
    size_t count = 0;
    for (const job_server& server : servers)
        if (server.socket >= 0 && count < size && !(server.starting.empty() && server.running.empty()))
            sockets[count++] = server.socket;
    return count;
}

void read_job_endings() {
    for (job_server& server : servers)
        read_reports(server);
}

void forget_served_job(const host_job* job) {
    for (job_server& server : servers)
        for (auto* jobs : {&server.starting, &server.running})
            jobs->erase(std::remove(jobs->begin(), jobs->end(), job), jobs->end());
}
