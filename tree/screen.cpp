// quorbe-tree's screening of a file met: its name, its kind and its first bytes decide whether it
// is taken.
#include <algorithm>
#include <cstring>

#include "app/driver.h"
#include "tree/tree_run.h"

namespace {

// The longest path a conversion can be handed: its work name must fit beside it.
constexpr size_t CONVERTIBLE_PATH_LIMIT = HOST_PATH_SIZE - sizeof "TMP65534.$$$";

// What a script's first line begins with: its line would end in CR, which the system that runs
// it takes as part of the interpreter's name.
constexpr unsigned char SCRIPT_MARK[] = {'#', '!'};

// Reads the first bytes of a file and tells what they make it; false when they cannot be read.
bool sniff(const char* path, start_kind* kind) {
    host_file file = host_open_read(path, nullptr);
    if (file == NO_HOST_FILE)
        return false;
    unsigned char start[BINARY_SNIFF_SIZE];
    size_t held = 0;
    bool read = read_start(file, start, sizeof start, &held);
    host_close(file);
    *kind = kind_of_start(start, held);
    return read;
}

// Opens a file and looks at its start and its text in the same reads, as far as its first change.
file_look look_at_file(const char* path) {
    host_file file = host_open_read(path, nullptr);
    if (file == NO_HOST_FILE)
        return file_look::unreadable;
    change_kinds kinds;
    file_look look = look_at_open_file(file, &kinds, true);
    host_close(file);
    return look;
}

}  // namespace

bool read_start(host_file file, unsigned char* buffer, size_t size, size_t* held) {
    *held = 0;
    while (*held < BINARY_SNIFF_SIZE) {
        long got = host_read(file, buffer + *held, size - *held);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        *held += static_cast<size_t>(got);
    }
    return true;
}

start_kind kind_of_start(const unsigned char* start, size_t size) {
    if (begins_as_utf16(start, size))
        return start_kind::utf16;
    if (std::memchr(start, 0, std::min(size, BINARY_SNIFF_SIZE)) != nullptr)
        return start_kind::binary;
    if (size >= sizeof SCRIPT_MARK && std::memcmp(start, SCRIPT_MARK, sizeof SCRIPT_MARK) == 0)
        return start_kind::script;
    return start_kind::text;
}

const char* start_reason(start_kind kind) {
    switch (kind) {
    case start_kind::utf16: return "UTF-16";
    case start_kind::binary: return "binary: a NUL byte in its first 8 KiB";
    case start_kind::script: return "a script: its first line would end in CR";
    case start_kind::text: break;
    }
    return nullptr;
}

bool skip_for_start(tree_run& run, const std::string& path, start_kind kind) {
    const char* why = start_reason(kind);
    if (why != nullptr)
        skip(run, path, why);
    return why != nullptr;
}

bool taken_by_name(tree_run& run, const std::string& path, bool walked, bool* asked) {
    extension_text extension;
    // A name met in the walk is opened exactly, so it is judged by its own extension; a name typed
    // is judged as quorbe judges it.
    file_type type = walked ? type_by_own_name(path.c_str(), extension) : type_by_name(path.c_str(), extension);
    if (type == file_type::executable) {
        skip(run, path, "an executable");
        return false;
    }
    *asked = type == file_type::unfamiliar;
    auto also = [&](const char* taken) {
        return std::find(run.options.also.begin(), run.options.also.end(), taken) != run.options.also.end();
    };
    // --also . takes both the names with no extension and those that end in a dot.
    if (*asked && !also(extension) && !(extension[0] == '\0' && also("."))) {
        if (extension[0] == '\0')
            skip(run, path, "no extension");
        else
            skip(run, path, "an unfamiliar extension, ", extension);
        return false;
    }
    return true;
}

void consider(tree_run& run, const host_folder* folder, const identity& folder_id, const std::string& name,
              const std::string& path, const std::string& read_path, bool walked) {
    // The same entry reached twice, by two paths named, is taken once; the walk of one path named
    // reaches each entry once, and keeps no list of them.
    if (run.options.paths.size() > 1 &&
        !run.entries.emplace(std::get<0>(folder_id), std::get<1>(folder_id), std::get<2>(folder_id), name).second)
        return;
    if (read_path.size() > CONVERTIBLE_PATH_LIMIT || path.size() > CONVERTIBLE_PATH_LIMIT) {
        skip(run, path, "a path too long");
        return;
    }
    // A file of the walk is checked by a checker, which opens it once and looks at its start and
    // its text in the same reads.
    bool asked = false;
    if (run.checkers != nullptr && walked) {
        if (taken_by_name(run, path, walked, &asked))
            queue_check(run, folder, name, path);
        return;
    }
    host_file_facts facts;
    if (!host_name_facts(read_path.c_str(), &facts)) {
        fail(run, path, message_for("Oops!  Cannot find file %s", path));
        return;
    }
    if (!facts.regular) {
        skip(run, path, "not a regular file");
        return;
    }
    if (!taken_by_name(run, path, walked, &asked))
        return;
    taken_file file{path, read_path, folder, asked, identity_of(facts)};
    if (run.options.check) {
        start_kind kind = start_kind::text;
        if (!sniff(read_path.c_str(), &kind)) {
            fail(run, path, message_for("Oops!  Cannot read file %s", path));
            return;
        }
        if (skip_for_start(run, path, kind))
            return;
        ++run.taken;
        check_file(run, file);
        return;
    }
    // A file already as its conversion would make it is left alone: its inode and times stay. Its
    // start and its text are looked at in the same reads.
    switch (look_at_file(read_path.c_str())) {
    case file_look::unreadable: fail(run, path, message_for("Oops!  Cannot read file %s", path)); return;
    case file_look::utf16: skip_for_start(run, path, start_kind::utf16); return;
    case file_look::binary: skip_for_start(run, path, start_kind::binary); return;
    case file_look::script: skip_for_start(run, path, start_kind::script); return;
    case file_look::clean:
        ++run.taken;
        ++run.done;
        ++run.clean;
        return;
    case file_look::would_change: break;
    }
    ++run.taken;
    convert_file(run, file);
}
