// quorbe-tree's walk: each folder opened inside the one above it without following a link, held
// while its files are screened and their conversions start, and the paths named.
#include <algorithm>
#include <cstring>
#include <memory>

#include "tree/exclude.h"
#include "tree/git.h"
#include "tree/tree_run.h"

namespace {

// Directories of version control, never entered.
constexpr const char* UNENTERED[] = {".git", ".hg", ".svn"};

// The most folders held open at once; one let go is opened again from the nearest one held.
constexpr size_t HELD_FOLDERS_LIMIT = 256;

// A folder of the walk: held open (null while let go), its name in the folder above, its path as
// reported, what goes before a name in it, which directory it is, and its path below the folder
// named, its parts joined by slashes on every host ("" for that folder).
struct folder_frame {
    host_folder* folder;
    std::string name;
    std::string path;
    std::string prefix;
    identity id;
    std::string below;
    std::shared_ptr<const git_view> git;  // what git takes in the work tree the folder lies in, if any
    std::string in_git;                   // the folder's path below the folder git was asked about
};

// The name of the folder that makes a folder a repository of its own.
constexpr char REPOSITORY[] = ".git";

// Gives the path of the entry name in frame below the folder git was asked about.
std::string in_git_of(const folder_frame& frame, const std::string& name) {
    return frame.in_git.empty() ? name : frame.in_git + "/" + name;
}

// Gives the path git lists for the entry name of frame (a folder when directory is set), empty
// where git does not take it; the path below the folder git was asked about where no git was.
std::string git_path(const folder_frame& frame, const std::string& name, bool directory) {
    std::string path = in_git_of(frame, name);
    return frame.git ? git_listed(*frame.git, frame.folder, name, path, directory) : path;
}

// Gives a name as the host compares names whose case does not count, or as it is.
std::string folded_here(const std::string& name) {
    char folded[HOST_PATH_SIZE];
    return HOST_NAMES_IGNORE_CASE && host_fold_name(name.c_str(), folded, sizeof folded) ? std::string(folded) : name;
}

// Tells whether --exclude passes over the entry at path below the folder named, as the host
// compares names (the patterns were folded as they were read).
bool excluded_here(const tree_options& options, const std::string& path, const std::string& name, bool directory) {
    return excluded(options.exclude, folded_here(path), folded_here(name), directory, HOST_NAMES_IGNORE_CASE);
}

// Gives the path below the folder named of the entry name in frame.
std::string below_of(const folder_frame& frame, const std::string& name) {
    return frame.below.empty() ? name : frame.below + "/" + name;
}

// Gives what goes before a name to put it in the folder at path.
std::string prefix_of(const std::string& path) {
    char last = path.empty() ? '\0' : path.back();
    bool ends_in_separator = last == '/' || last == HOST_SEPARATOR || (HOST_SEPARATOR == '\\' && last == ':');
    return ends_in_separator ? path : path + HOST_SEPARATOR;
}

// An entry of a folder: its name and what it is.
struct listed_entry {
    std::string name;
    entry_kind kind;
};

// Lists a folder's entries in the order of their names; false when it cannot be read.
bool list_folder(const host_folder* folder, std::vector<listed_entry>& entries) {
    host_directory* directory = host_folder_list(folder);
    if (directory == nullptr)
        return false;
    char name[HOST_PATH_SIZE];
    entry_kind kind;
    while (host_directory_next(directory, name, sizeof name, &kind))
        entries.push_back({name, kind});
    host_directory_close(directory);
    std::sort(entries.begin(), entries.end(),
              [](const listed_entry& a, const listed_entry& b) { return a.name < b.name; });
    return true;
}

// Opens again the folder at frames[at], let go, from the nearest folder above it still held;
// each on the way must be the directory the walk met there. False when one is not.
bool reopen(std::vector<folder_frame>& frames, size_t at) {
    size_t from = at;
    while (frames[from].folder == nullptr)
        --from;
    host_folder* opened = nullptr;
    for (size_t step = from + 1; step <= at; ++step) {
        const host_folder* parent = opened != nullptr ? opened : frames[from].folder;
        host_file_facts facts;
        host_folder* next = host_folder_open(parent, frames[step].name.c_str(), &facts);
        host_folder_close(opened);
        opened = next;
        if (next == nullptr || identity_of(facts) != frames[step].id) {
            host_folder_close(opened);
            return false;
        }
    }
    frames[at].folder = opened;
    return true;
}

// Screens what a folder lists under name, which git lists as listed.
void take_entry(tree_run& run, std::vector<folder_frame>& frames, const listed_entry& entry, const std::string& listed);

// Takes a folder met in the walk that is a repository of its own (a submodule, or one nested):
// within a work tree it is another repository, passed over; outside any, it is walked with its
// own git's answers. False when it is not to be walked.
bool take_repository(tree_run& run, folder_frame& frame, const host_file_facts& facts) {
    if (frame.git) {
        skip(run, frame.path, "another repository");
        return false;
    }
    if (run.options.no_git)
        return true;
    auto view = std::make_shared<git_view>();
    std::string why;
    std::string hint;
    switch (ask_git(run.git, frame.folder, facts, git_scope::met, view.get(), &why, &hint)) {
    case git_answer::view:
        frame.git = view;
        frame.in_git.clear();
        return true;
    case git_answer::none: return true;
    case git_answer::failed: fail(run, frame.path, "Oops!  " + git_failure(frame.path, why));
    }
    return false;
}

// Walks the folder at the top of frames and those beneath it, screening every file met.
void walk(tree_run& run, std::vector<folder_frame>& frames) {
    size_t at = frames.size() - 1;
    std::vector<listed_entry> entries;
    if (!list_folder(frames[at].folder, entries)) {
        fail(run, frames[at].path, message_for("Oops!  Cannot read directory %s", frames[at].path));
        return;
    }
    host_hold_folder(frames[at].folder, frames[at].prefix.c_str());
    for (const listed_entry& entry : entries) {
        if (run.stopped)
            return;
        // What git does not take (what it ignores), and what --exclude names, is neither named nor
        // counted, and a folder is not entered.
        bool directory = entry.kind == entry_kind::directory;
        std::string listed = git_path(frames[at], entry.name, directory);
        if (listed.empty())
            continue;
        if (!run.options.exclude.empty() &&
            excluded_here(run.options, below_of(frames[at], entry.name), entry.name, directory))
            continue;
        if (entry.kind != entry_kind::directory) {
            take_entry(run, frames, entry, listed);
            show_progress(run);
            continue;
        }
        if (std::any_of(std::begin(UNENTERED), std::end(UNENTERED),
                        [&](const char* name) { return entry.name == name; }))
            continue;
        std::string path = frames[at].prefix + entry.name;
        // A submodule of git's index is another repository, whether or not it is checked out.
        if (frames[at].git && frames[at].git->submodules.count(listed) > 0) {
            skip(run, path, "another repository");
            continue;
        }
        host_file_facts facts;
        host_folder* folder = host_folder_open(frames[at].folder, entry.name.c_str(), &facts);
        if (folder == nullptr) {
            fail(run, path, message_for("Oops!  Cannot read directory %s", path));
            continue;
        }
        if (!run.walked_folders.insert(identity_of(facts)).second) {
            host_folder_close(folder);
            continue;
        }
        folder_frame next{
            folder,         entry.name, path, prefix_of(path), identity_of(facts), below_of(frames[at], entry.name),
            frames[at].git, listed};
        if (host_folder_holds(folder, REPOSITORY) && !take_repository(run, next, facts)) {
            host_folder_close(folder);
            continue;
        }
        // The files of a folder gathered for the checkers go before the folder may be let go.
        send_checks(run);
        if (frames.size() >= HELD_FOLDERS_LIMIT && at > 0) {
            host_folder_close(frames[at].folder);
            frames[at].folder = nullptr;
        }
        frames.push_back(std::move(next));
        walk(run, frames);
        send_checks(run);
        host_folder_close(frames.back().folder);
        frames.pop_back();
        if (frames[at].folder == nullptr && !reopen(frames, at)) {
            fail(run, frames[at].path, message_for("Oops!  Cannot read directory %s", frames[at].path));
            return;
        }
        host_hold_folder(frames[at].folder, frames[at].prefix.c_str());
        show_progress(run);
    }
}

void take_entry(tree_run& run, std::vector<folder_frame>& frames, const listed_entry& entry,
                const std::string& listed) {
    const folder_frame& frame = frames.back();
    std::string path = frame.prefix + entry.name;
    switch (entry.kind) {
    case entry_kind::link: skip(run, path, "a symbolic link"); break;
    case entry_kind::other: skip(run, path, "not a regular file"); break;
    case entry_kind::device: skip(run, path, "a device name"); break;
    case entry_kind::regular: {
        const char* reason = nullptr;
        if (frame.git) {
            auto found = frame.git->passed_over.find(listed);
            reason = found != frame.git->passed_over.end() ? found->second : nullptr;
        }
        if (reason != nullptr)
            skip(run, path, reason);
        else
            consider(run, frame.folder, frame.id, entry.name, path, path, true);
        break;
    }
    case entry_kind::directory: break;
    }
}

// Gives where the name of a file begins in path, past what host_directory_prefix puts before it.
size_t name_start(const char* path, const std::string& prefix) {
    return std::strncmp(path, prefix.c_str(), prefix.size()) == 0 ? prefix.size() : 0;
}

}  // namespace

host_folder* open_named_folder(const char* path, host_file_facts* facts) {
    // A named link to a directory is walked: the path is looked up as the host looks it up.
    if (!host_name_facts(path, facts) || facts->regular)
        return nullptr;
    return host_folder_open(nullptr, path, facts);
}

void walk_named(tree_run& run, const char* path, host_folder* root, const host_file_facts& facts,
                const std::shared_ptr<const git_view>& git) {
    std::vector<folder_frame> frames{{root, "", path, prefix_of(path), identity_of(facts), "", git, ""}};
    if (run.walked_folders.insert(identity_of(facts)).second)
        walk(run, frames);
    send_checks(run);
    host_folder_close(frames.front().folder);
    host_hold_folder(nullptr, "");
}

void take_named_file(tree_run& run, const char* path) {
    // A named file is taken as quorbe takes it, following its links by quorbe's rules.
    host_file_facts facts;
    char target[HOST_PATH_SIZE];
    char prefix[HOST_PATH_SIZE];
    host_folder* folder = nullptr;
    if (host_link_target(path, target, sizeof target) && host_directory_prefix(target, prefix, sizeof prefix))
        folder = host_folder_open(nullptr, prefix, &facts);
    if (folder == nullptr) {
        fail(run, path, message_for("Oops!  Cannot find file %s", path));
        return;
    }
    // The directory part as typed, which is what names in the folder begin with.
    std::string typed_prefix(target, name_start(target, prefix));
    host_hold_folder(folder, typed_prefix.c_str());
    identity folder_id = identity_of(facts);
    const char* name = target + typed_prefix.size();
    bool is_link = std::strcmp(target, path) != 0;
    // A file named is taken even where git ignores it, but not where git would pass it over.
    const char* reason = nullptr;
    std::string why;
    std::string hint;
    git_answer answer =
        run.options.no_git ? git_answer::none : git_file_reason(run.git, folder, facts, name, &reason, &why, &hint);
    if (answer == git_answer::failed || reason != nullptr) {
        if (answer == git_answer::failed)
            fail(run, path, "Oops!  " + git_failure(path, why));
        else
            skip(run, path, reason);
        host_hold_folder(nullptr, "");
        host_folder_close(folder);
        return;
    }
    // A named link is converted by quorbe under its own name, as quorbe takes it.
    consider(run, is_link ? nullptr : folder, folder_id, name, path, target, false);
    host_hold_folder(nullptr, "");
    host_folder_close(folder);
}
