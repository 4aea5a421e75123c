// quorbe-tree's screening of a file met: its name, its kind and its first bytes decide whether it
// is taken.
#include <algorithm>
#include <cstring>

#include "app/driver.h"
#include "tree/tree_run.h"

namespace {

// A NUL byte this early in a file makes it binary.
constexpr size_t BINARY_SNIFF_SIZE = 8192;

// The longest path a conversion can be handed: its work name must fit beside it.
constexpr size_t CONVERTIBLE_PATH_LIMIT = HOST_PATH_SIZE - sizeof "TMP65534.$$$";

// What a script's first line begins with: its line would end in CR, which the system that runs
// it takes as part of the interpreter's name.
constexpr unsigned char SCRIPT_MARK[] = {'#', '!'};

// Tells whether the first bytes of a file mark it as UTF-16, hold a NUL or begin a script, reading
// them; sets *read_failed when they cannot be read.
void sniff(const char* path, bool* utf16, bool* binary, bool* script, bool* read_failed) {
    *utf16 = *binary = *script = *read_failed = false;
    host_file file = host_open_read(path, nullptr);
    if (file == NO_HOST_FILE) {
        *read_failed = true;
        return;
    }
    unsigned char start[BINARY_SNIFF_SIZE];
    size_t held = 0;
    while (held < sizeof start) {
        long got = host_read(file, start + held, sizeof start - held);
        if (got < 0)
            *read_failed = true;
        if (got <= 0)
            break;
        held += static_cast<size_t>(got);
    }
    host_close(file);
    *utf16 = begins_as_utf16(start, held);
    *binary = std::memchr(start, 0, held) != nullptr;
    *script = held >= sizeof SCRIPT_MARK && std::memcmp(start, SCRIPT_MARK, sizeof SCRIPT_MARK) == 0;
}

}  // namespace

void consider(tree_run& run, const host_folder* folder, const identity& folder_id, const std::string& name,
              const std::string& path, const std::string& read_path, bool walked) {
    // The same entry reached twice, by two paths named, is taken once.
    if (!run.entries.emplace(std::get<0>(folder_id), std::get<1>(folder_id), std::get<2>(folder_id), name).second)
        return;
    if (read_path.size() > CONVERTIBLE_PATH_LIMIT || path.size() > CONVERTIBLE_PATH_LIMIT) {
        skip(run, path, "a path too long");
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
    extension_text extension;
    // A name met in the walk is opened exactly, so it is judged by its own extension; a name typed
    // is judged as quorbe judges it.
    file_type type = walked ? type_by_own_name(path.c_str(), extension) : type_by_name(path.c_str(), extension);
    if (type == file_type::executable) {
        skip(run, path, "an executable");
        return;
    }
    bool asked = type == file_type::unfamiliar;
    auto also = [&](const char* taken) {
        return std::find(run.options.also.begin(), run.options.also.end(), taken) != run.options.also.end();
    };
    // --also . takes both the names with no extension and those that end in a dot.
    if (asked && !also(extension) && !(extension[0] == '\0' && also("."))) {
        if (extension[0] == '\0')
            skip(run, path, "no extension");
        else
            skip(run, path, "an unfamiliar extension, ", extension);
        return;
    }
    bool utf16 = false;
    bool binary = false;
    bool script = false;
    bool read_failed = false;
    sniff(read_path.c_str(), &utf16, &binary, &script, &read_failed);
    if (read_failed) {
        fail(run, path, message_for("Oops!  Cannot read file %s", path));
        return;
    }
    if (utf16) {
        skip(run, path, "UTF-16");
        return;
    }
    if (binary) {
        skip(run, path, "binary: a NUL byte in its first 8 KiB");
        return;
    }
    if (script) {
        skip(run, path, "a script: its first line would end in CR");
        return;
    }
    ++run.taken;
    taken_file file{path, read_path, folder, asked, identity_of(facts)};
    if (run.options.check) {
        check_file(run, file);
        return;
    }
    // A file already as its conversion would make it is left alone: its inode and times stay.
    bool differs = false;
    if (!compare_file(run, file, &differs))
        return;
    if (!differs) {
        ++run.done;
        ++run.clean;
        return;
    }
    convert_file(run, file);
}
