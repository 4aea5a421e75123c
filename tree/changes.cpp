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

// Notes a kind of change found on the line, unless it was found before.
void found(bool present, bool& kind, uint64_t& kind_line, uint64_t line) {
    if (present && !kind) {
        kind = true;
        kind_line = line;
    }
}

// Takes one byte of the text into the pass; false at a Ctrl-Z, which ends it.
bool take(unsigned char c, change_pass& pass) {
    change_kinds& kinds = pass.kinds;
    if (c == CARRIAGE_RETURN) {
        ++pass.returns;
        return true;
    }
    if (c == LINE_FEED) {
        // A line ends well in exactly one carriage return and a line feed.
        found(pass.returns != 1, kinds.line_ends, kinds.line_ends_line, pass.line);
        found(pass.blanks_pending, kinds.trailing_blanks, kinds.trailing_blanks_line, pass.line);
        pass.blanks_pending = false;
        pass.returns = 0;
        ++pass.line;
        return true;
    }
    // Carriage returns that no line feed follows are dropped.
    found(pass.returns > 0, kinds.line_ends, kinds.line_ends_line, pass.line);
    pass.returns = 0;
    if (c == CTRL_Z) {
        found(true, kinds.after_ctrl_z, kinds.ctrl_z_line, pass.line);
        return false;
    }
    found(c == TAB, kinds.tabs, kinds.tabs_line, pass.line);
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
    found(pass.blanks_pending, pass.kinds.trailing_blanks, pass.kinds.trailing_blanks_line, pass.line);
    found(pass.returns > 0, pass.kinds.line_ends, pass.kinds.line_ends_line, pass.line);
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
    // Each kind with the first line it is found on, where that is known.
    auto add = [&](bool present, const char* name, const char* where, uint64_t line) {
        if (!present)
            return;
        text += (text.empty() ? "" : ", ") + std::string(name);
        if (line > 0)
            text += std::string(where) + std::to_string(line);
    };
    add(kinds.tabs, "tabs", " from line ", kinds.tabs_line);
    add(kinds.trailing_blanks, "trailing blanks", " from line ", kinds.trailing_blanks_line);
    add(kinds.line_ends, "line ends", " from line ", kinds.line_ends_line);
    add(kinds.after_ctrl_z, "text after Ctrl-Z", " at line ", kinds.ctrl_z_line);
    return text;
}
