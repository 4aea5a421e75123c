// What the conversion of a file would change, for --check to say: tabs, trailing blanks, line ends
// and text after Ctrl-Z, found in one pass over the file's bytes.
#include "tree/tree_run.h"

namespace {

constexpr unsigned char TAB = '\t';
constexpr unsigned char BLANK = ' ';
constexpr unsigned char CARRIAGE_RETURN = '\r';
constexpr unsigned char LINE_FEED = '\n';
constexpr unsigned char CTRL_Z = 0x1A;

// How much of the file one read takes.
constexpr size_t READ_SIZE = 65536;

// Takes one byte of the text into the pass; false at a Ctrl-Z, which ends it.
bool take(unsigned char c, change_pass& pass) {
    change_kinds& kinds = pass.kinds;
    if (c == CARRIAGE_RETURN) {
        ++pass.returns;
        return true;
    }
    if (c == LINE_FEED) {
        // A line ends well in exactly one carriage return and a line feed.
        kinds.line_ends = kinds.line_ends || pass.returns != 1;
        kinds.trailing_blanks = kinds.trailing_blanks || pass.blanks_pending;
        pass.blanks_pending = false;
        pass.returns = 0;
        return true;
    }
    // Carriage returns that no line feed follows are dropped.
    kinds.line_ends = kinds.line_ends || pass.returns > 0;
    pass.returns = 0;
    if (c == CTRL_Z) {
        kinds.after_ctrl_z = true;
        return false;
    }
    kinds.tabs = kinds.tabs || c == TAB;
    pass.blanks_pending = c == TAB || c == BLANK;
    return true;
}

}  // namespace

void take_text(change_pass& pass, const unsigned char* bytes, size_t size) {
    if (pass.stop_at_change) {
        for (size_t i = 0; i < size && !pass.ended; ++i)
            pass.ended = !take(bytes[i], pass) || !nothing_changes(pass.kinds);
        return;
    }
    for (size_t i = 0; i < size && !pass.ended; ++i)
        pass.ended = !take(bytes[i], pass);
}

change_kinds finish_pass(change_pass& pass) {
    // The end of the text: blanks before it are dropped, and so are carriage returns.
    pass.kinds.trailing_blanks = pass.kinds.trailing_blanks || pass.blanks_pending;
    pass.kinds.line_ends = pass.kinds.line_ends || pass.returns > 0;
    pass.blanks_pending = false;
    pass.returns = 0;
    return pass.kinds;
}

bool nothing_changes(const change_kinds& kinds) {
    return !kinds.tabs && !kinds.trailing_blanks && !kinds.line_ends && !kinds.after_ctrl_z;
}

bool changes_of(const char* path, change_kinds* kinds) {
    *kinds = change_kinds();
    host_file file = host_open_read(path, nullptr);
    if (file == NO_HOST_FILE)
        return false;
    static unsigned char bytes[READ_SIZE];
    change_pass pass;
    bool read = true;
    while (!pass.ended) {
        long got = host_read(file, bytes, sizeof bytes);
        if (got <= 0) {
            read = got == 0;
            break;
        }
        take_text(pass, bytes, static_cast<size_t>(got));
    }
    host_close(file);
    *kinds = finish_pass(pass);
    return read;
}

file_look look_at_open_file(host_file file, change_kinds* kinds, bool first_change) {
    static unsigned char bytes[READ_SIZE];
    *kinds = change_kinds();
    size_t held = 0;
    // The start is looked at once it holds as much as the screening looks at, or the whole file.
    if (!read_start(file, bytes, sizeof bytes, &held))
        return file_look::unreadable;
    switch (kind_of_start(bytes, held)) {
    case start_kind::utf16: return file_look::utf16;
    case start_kind::binary: return file_look::binary;
    case start_kind::script: return file_look::script;
    case start_kind::text: break;
    }
    change_pass pass;
    pass.stop_at_change = first_change;
    take_text(pass, bytes, held);
    while (!pass.ended && held > 0) {
        long got = host_read(file, bytes, sizeof bytes);
        if (got < 0)
            return file_look::unreadable;
        held = static_cast<size_t>(got);
        take_text(pass, bytes, held);
    }
    *kinds = finish_pass(pass);
    return nothing_changes(*kinds) ? file_look::clean : file_look::would_change;
}

std::string kinds_text(const change_kinds& kinds) {
    std::string text;
    auto add = [&](bool present, const char* name) {
        if (present)
            text += (text.empty() ? "" : ", ") + std::string(name);
    };
    add(kinds.tabs, "tabs");
    add(kinds.trailing_blanks, "trailing blanks");
    add(kinds.line_ends, "line ends");
    add(kinds.after_ctrl_z, "text after Ctrl-Z");
    return text;
}
