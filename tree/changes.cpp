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

// Where the pass stands: blanks or tabs seen since the last other character (carriage returns,
// which the conversion drops, aside), and carriage returns right before this byte.
struct pass_state {
    bool blanks_pending = false;
    size_t returns = 0;
};

// Takes one byte of the text into kinds; false at a Ctrl-Z, which ends it.
bool take(unsigned char c, pass_state& state, change_kinds& kinds) {
    if (c == CARRIAGE_RETURN) {
        ++state.returns;
        return true;
    }
    if (c == LINE_FEED) {
        // A line ends well in exactly one carriage return and a line feed.
        kinds.line_ends = kinds.line_ends || state.returns != 1;
        kinds.trailing_blanks = kinds.trailing_blanks || state.blanks_pending;
        state = pass_state();
        return true;
    }
    // Carriage returns that no line feed follows are dropped.
    kinds.line_ends = kinds.line_ends || state.returns > 0;
    state.returns = 0;
    if (c == CTRL_Z) {
        kinds.after_ctrl_z = true;
        return false;
    }
    kinds.tabs = kinds.tabs || c == TAB;
    state.blanks_pending = c == TAB || c == BLANK;
    return true;
}

}  // namespace

bool changes_of(const char* path, change_kinds* kinds) {
    *kinds = change_kinds();
    host_file file = host_open_read(path, nullptr);
    if (file == NO_HOST_FILE)
        return false;
    static unsigned char bytes[READ_SIZE];
    pass_state state;
    bool reading = true;
    bool read = true;
    while (reading) {
        long got = host_read(file, bytes, sizeof bytes);
        if (got <= 0) {
            read = got == 0;
            break;
        }
        for (long i = 0; i < got && reading; ++i)
            reading = take(bytes[i], state, *kinds);
    }
    host_close(file);
    // The end of the text: blanks before it are dropped, and so are carriage returns.
    kinds->trailing_blanks = kinds->trailing_blanks || state.blanks_pending;
    kinds->line_ends = kinds->line_ends || state.returns > 0;
    return read;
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
