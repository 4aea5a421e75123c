// Which git is run, with what, and for which repository: git found once on the PATH's absolute
// entries, started so that nothing a tree names runs, and the caller's repository variables
// applied only to the folders of their own work tree.
#include <cstdio>
#include <cstring>
#include <set>

#include "tree/git_run.h"
#include "tree/tree_run.h"

namespace {

// The status git ends with when it refuses a folder, and its words for one in no repository.
constexpr int GIT_REFUSED = 128;
constexpr char NO_REPOSITORY[] = "not a git repository";

// What makes a folder a repository's, or its work tree's top.
constexpr char REPOSITORY[] = ".git";

// The caller's variables that name a repository, in the order git's answers give them.
constexpr const char* REPOSITORY_VARIABLES[] = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"};

// What every git gets in its environment: no transport is allowed, whatever a tree's config
// allows, so that no lazy fetch of a partial clone runs one; and none is tried at all (git 2.44
// and later).
constexpr const char* SAFE_ENVIRONMENT[] = {"GIT_ALLOW_PROTOCOL=", "GIT_NO_LAZY_FETCH=1"};

// What every git gets on its command line: no file system monitor, which the tree's config could
// name as a command.
constexpr const char* SAFE_SETTINGS[] = {"-c", "core.fsmonitor=false"};

// What git says where it did not fetch a missing object (git 2.44 and later, and releases with
// that fix).
constexpr char NOT_FETCHED[] = "lazy fetching disabled";

// The variables where git stops looking upwards for a repository.
constexpr char CEILINGS[] = "GIT_CEILING_DIRECTORIES";
constexpr char ACROSS_FILE_SYSTEMS[] = "GIT_DISCOVERY_ACROSS_FILESYSTEM";

// Tells whether two facts describe the same file.
bool same_file(const host_file_facts& a, const host_file_facts& b) {
    return identity_of(a) == identity_of(b);
}

// Gives the value of a variable, empty when it is not set.
std::string variable(const char* name) {
    char value[HOST_PATH_SIZE];
    return host_variable(name, value, sizeof value) ? std::string(value) : std::string();
}

// Gives the lines of a text.
std::vector<std::string> lines_of(const char* text) {
    std::vector<std::string> lines;
    for (const char* at = text; *at != '\0';) {
        size_t length = std::strcspn(at, "\r\n");
        lines.emplace_back(at, length);
        at += length;
        at += std::strspn(at, "\r\n");
    }
    return lines;
}

// Gives the facts of the folders named by a variable's list of paths.
std::vector<host_file_facts> folders_listed(const char* name) {
    std::vector<host_file_facts> folders;
    const char list_separator = HOST_SEPARATOR == '\\' ? ';' : ':';
    std::string list = variable(name);
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(list_separator, start);
        if (end == std::string::npos)
            end = list.size();
        host_file_facts facts;
        if (end > start && host_name_facts(list.substr(start, end - start).c_str(), &facts))
            folders.push_back(facts);
        start = end + 1;
    }
    return folders;
}

// Climbs from folder (whose facts are own) to the top of the file system, as git looks for a
// repository, and gives how far it got: to a folder that holds a .git (1, unless through_repositories
// is set), to the folder whose facts are top (2), or to neither (0). Where ceilings is set, the
// climb stops below a ceiling folder and at the edge of a file system, as git's does.
int climb(const host_folder* folder, const host_file_facts& own, const host_file_facts* top, bool ceilings,
          bool through_repositories = false) {
    std::vector<host_file_facts> ceiling = ceilings ? folders_listed(CEILINGS) : std::vector<host_file_facts>();
    bool across = ceilings && !variable(ACROSS_FILE_SYSTEMS).empty();
    host_folder* held = nullptr;
    host_file_facts facts = own;
    const host_folder* at = folder;
    int found = 0;
    for (;;) {
        if (top != nullptr && same_file(facts, *top)) {
            found = 2;
            break;
        }
        if (!through_repositories && host_folder_holds(at, REPOSITORY)) {
            found = 1;
            break;
        }
        host_file_facts above;
        host_folder* parent = host_folder_parent(at, &above);
        bool stop =
            parent == nullptr || same_file(above, facts) || (ceilings && !across && above.volume != facts.volume);
        for (const host_file_facts& limit : ceiling)
            stop = stop || same_file(above, limit);
        host_folder_close(held);
        held = parent;
        if (stop)
            break;
        at = held;
        facts = above;
    }
    host_folder_close(held);
    return found;
}

// Gives the changes every git gets, and those that take the caller's repository variables away.
std::vector<std::string> own_repository_changes(const git_setup& setup) {
    std::vector<std::string> changes(std::begin(SAFE_ENVIRONMENT), std::end(SAFE_ENVIRONMENT));
    for (const std::string& name : setup.local_variables)
        changes.push_back(name);
    for (const char* name : REPOSITORY_VARIABLES)
        changes.emplace_back(name);
    return changes;
}

// Gives the pointers to the changes, ended by a null.
std::vector<const char*> pointers_to(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

void run_git_commands(const git_call& call, const host_folder* folder,
                      const std::vector<std::vector<const char*>>& commands, const std::vector<std::string>& inputs,
                      std::vector<host_program_run>& runs) {
    std::vector<std::vector<const char*>> words;
    std::vector<const char* const*> arguments;
    for (const std::vector<const char*>& command : commands) {
        words.push_back({"git"});
        words.back().insert(words.back().end(), std::begin(SAFE_SETTINGS), std::end(SAFE_SETTINGS));
        words.back().insert(words.back().end(), command.begin(), command.end());
        words.back().push_back(nullptr);
    }
    for (const std::vector<const char*>& command : words)
        arguments.push_back(command.data());
    std::vector<const char*> changes = pointers_to(call.changes);
    std::vector<const char*> data;
    std::vector<size_t> sizes;
    for (const std::string& input : inputs) {
        data.push_back(input.data());
        sizes.push_back(input.size());
    }
    runs.resize(inputs.size());
    const char* program = call.setup->program.c_str();
    host_run_programs(folder, program, arguments.data(), changes.data(), data.data(), sizes.data(), inputs.size(),
                      runs.data());
    // Those that found no descriptors or processes while the others ran are run one at a time.
    if (inputs.size() > 1)
        for (size_t i = 0; i < runs.size(); ++i)
            if (runs[i].end == program_end::busy) {
                host_program_run_free(&runs[i]);
                host_run_program(folder, program, arguments[i], changes.data(), data[i], sizes[i], &runs[i]);
            }
}

void run_gits(const git_call& call, const host_folder* folder, const std::vector<const char*>& arguments,
              const std::vector<std::string>& inputs, std::vector<host_program_run>& runs) {
    run_git_commands(call, folder, std::vector<std::vector<const char*>>(inputs.size(), arguments), inputs, runs);
}

void run_git(const git_call& call, const host_folder* folder, const std::vector<const char*>& arguments,
             const std::string& input, host_program_run* run) {
    std::vector<host_program_run> runs;
    run_gits(call, folder, arguments, {input}, runs);
    *run = runs[0];
}

namespace {

// Gives the first line of git's errors that says something failed ("fatal: ", "error: ") or that
// an object was not fetched: a process git started for it (a fetch it was refused, say) may fail
// while git itself ends well, its answer short of what that object would have said. Empty where
// there is none.
std::string failure_line(const host_program_run& run) {
    for (const std::string& line : lines_of(run.errors))
        if (line.rfind("fatal: ", 0) == 0 || line.rfind("error: ", 0) == 0 ||
            line.find(NOT_FETCHED) != std::string::npos)
            return line;
    return "";
}

}  // namespace

bool git_succeeded(const host_program_run& run) {
    return run.end == program_end::exited && run.status == 0 && failure_line(run).empty();
}

bool git_found_no_repository(const host_program_run& run) {
    return run.end == program_end::exited && run.status == GIT_REFUSED && std::strstr(run.errors, NO_REPOSITORY);
}

std::string git_reason(const host_program_run& run) {
    char how[64];
    switch (run.end) {
    case program_end::busy:
    case program_end::not_started: return std::string("could not be started: ") + run.errors;
    case program_end::signalled: std::snprintf(how, sizeof how, "ended by signal %d", run.status); break;
    case program_end::exited: std::snprintf(how, sizeof how, "ended with status %d", run.status); break;
    }
    std::string failed = failure_line(run);
    std::vector<std::string> lines = lines_of(run.errors);
    return !failed.empty() ? failed : lines.empty() ? how : lines.front();
}

std::string git_hint(const host_program_run& run) {
    if (run.end != program_end::exited && run.end != program_end::signalled)
        return "";
    std::vector<std::string> lines;
    for (std::string& line : lines_of(run.errors)) {
        size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos)
            lines.push_back(line.substr(start));
    }
    return lines.size() > 1 ? lines.back() : "";
}

bool in_work_tree(const host_folder* folder, const host_file_facts& facts, const std::string& top) {
    host_file_facts top_facts;
    return host_name_facts(top.c_str(), &top_facts) && climb(folder, facts, &top_facts, false, true) == 2;
}

bool repository_around(const host_folder* folder, const host_file_facts& facts) {
    return climb(folder, facts, nullptr, true) == 1;
}

bool prepare_git(git_setup& setup, std::string* why, std::string* hint) {
    char program[HOST_PATH_SIZE];
    setup.found = host_find_program(HOST_SEPARATOR == '\\' ? "git.exe" : "git", program, sizeof program);
    if (!setup.found)
        return true;
    setup.program = program;
    host_file_facts facts;
    host_folder* start = host_folder_open(nullptr, ".", &facts);
    if (start == nullptr)
        return true;
    git_call call{&setup, std::vector<std::string>(std::begin(SAFE_ENVIRONMENT), std::end(SAFE_ENVIRONMENT))};
    // A repository's own variables are taken away from the gits that must not see them; where no
    // variable of git's is set, there is nothing to take away, and git is not asked which they are.
    if (host_variables_named("GIT_")) {
        host_program_run names;
        run_git(call, start, {"rev-parse", "--local-env-vars"}, "", &names);
        if (git_succeeded(names))
            setup.local_variables = lines_of(names.output);
        host_program_run_free(&names);
    }
    for (const char* name : REPOSITORY_VARIABLES)
        setup.callers = setup.callers || !variable(name).empty();
    bool read = true;
    if (setup.callers) {
        // The caller's repository, read once with the caller's environment, as git takes it here.
        host_program_run places;
        run_git(call, start, {"rev-parse", "--absolute-git-dir", "--show-toplevel"}, "", &places);
        std::vector<std::string> lines = lines_of(places.output);
        read = git_succeeded(places) && lines.size() == 2 && host_name_facts(lines[1].c_str(), &setup.top);
        if (read) {
            setup.git_dir = lines[0];
            setup.work_tree = lines[1];
            std::string index = variable("GIT_INDEX_FILE");
            bool absolute = !index.empty() && (index[0] == '/' || index[0] == '\\' ||
                                               (HOST_SEPARATOR == '\\' && index.size() > 1 && index[1] == ':'));
            setup.index_file = index.empty() || absolute ? index : setup.work_tree + "/" + index;
        } else {
            *why = git_succeeded(places) ? "git gave no work tree" : git_reason(places);
            *hint = git_hint(places);
        }
        host_program_run_free(&places);
    }
    host_folder_close(start);
    return read;
}

git_answer git_for_folder(const git_setup& setup, const host_folder* folder, const host_file_facts& facts,
                          git_scope scope, git_call* call, std::string* why) {
    call->setup = &setup;
    call->changes = own_repository_changes(setup);
    call->callers = false;
    if (!setup.found) {
        if (!repository_around(folder, facts))
            return git_answer::none;
        *why = "could not be started: git is not on the PATH";
        return git_answer::failed;
    }
    if (scope != git_scope::named || !setup.callers)
        return git_answer::view;
    // The caller's repository answers only for the folders of its own work tree, and not for a
    // repository of its own inside it.
    switch (climb(folder, facts, &setup.top, false)) {
    case 0: return git_answer::none;
    case 1: return git_answer::view;
    default: break;
    }
    call->changes.assign(std::begin(SAFE_ENVIRONMENT), std::end(SAFE_ENVIRONMENT));
    call->changes.push_back("GIT_DIR=" + setup.git_dir);
    call->changes.push_back("GIT_WORK_TREE=" + setup.work_tree);
    if (!setup.index_file.empty())
        call->changes.push_back("GIT_INDEX_FILE=" + setup.index_file);
    call->callers = true;
    return git_answer::view;
}

std::string git_failure(const std::string& path, const std::string& why) {
    return "git cannot read the repository at " + path + ": " + why + "; --no-git walks it without git";
}
