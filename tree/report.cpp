// quorbe-tree's report: names escaped so that none can make a line of its own, each line written
// whole in one write, and the progress line at a terminal.
#include <cstdio>
#include <cstring>

#include "tree/tree_run.h"

namespace {

// The progress line is drawn again at most this often, in nanoseconds.
constexpr int64_t PROGRESS_INTERVAL = 100000000;
constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

// The last byte of the control codes, and DEL.
constexpr unsigned char LAST_CONTROL = 0x1F;
constexpr unsigned char DELETE = 0x7F;

// Gives how many bytes of text from at form one valid UTF-8 character other than ASCII; 0 when
// they do not.
size_t utf8_character(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    unsigned char first = byte(at);
    // Each lead byte, with the range its second byte must lie in and the bytes that follow.
    struct lead {
        unsigned char low, high, second_low, second_high;
        size_t length;
    };
    constexpr lead LEADS[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    for (const lead& l : LEADS) {
        if (first < l.low || first > l.high)
            continue;
        if (byte(at + 1) < l.second_low || byte(at + 1) > l.second_high)
            return 0;
        for (size_t i = 2; i < l.length; ++i)
            if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
                return 0;
        return l.length;
    }
    return 0;
}

// Tells whether the byte must be escaped wherever it stands.
bool is_control(unsigned char c) {
    return c <= LAST_CONTROL || c == DELETE;
}

// Tells whether a name must be shown between quotes.
bool needs_quotes(const std::string& name) {
    for (size_t i = 0; i < name.size();) {
        auto c = static_cast<unsigned char>(name[i]);
        if (is_control(c) || c == '"')
            return true;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = utf8_character(name, i);
        if (length == 0)
            return true;
        i += length;
    }
    return false;
}

// Gives the text that clears the progress line, and forgets it.
std::string progress_cleared(tree_run& run) {
    if (run.progress_width == 0)
        return "";
    std::string blank = "\r" + std::string(run.progress_width, ' ') + "\r";
    run.progress_width = 0;
    return blank;
}

// Writes text to standard output in one write; a failure marks the report lost.
void write_whole(tree_run& run, const std::string& text) {
    if (run.report_lost)
        return;
    if (!host_write(host_standard_output(), reinterpret_cast<const unsigned char*>(text.data()), text.size()))
        run.report_lost = true;
}

}  // namespace

std::string shown(const tree_run& run, const std::string& name) {
    return run.options.nul_records ? name : quoted_name(name);
}

namespace {

// Marks a line, at its start, that goes to standard error rather than into the report.
constexpr char TO_ERRORS = '\x01';

}  // namespace

std::string quoted_name(const std::string& name) {
    if (!needs_quotes(name))
        return name;
    std::string quoted = "\"";
    for (size_t i = 0; i < name.size();) {
        auto c = static_cast<unsigned char>(name[i]);
        size_t length = c >= 0x80 ? utf8_character(name, i) : 1;
        if (c >= 0x80 && length > 0) {
            quoted.append(name, i, length);
            i += length;
            continue;
        }
        ++i;
        // git's C quoting: the usual letters, and three octal digits for any other such byte.
        constexpr char LETTERED[] = "\a\b\t\n\v\f\r";
        constexpr char LETTERS[] = "abtnvfr";
        const char* lettered = c != '\0' ? std::strchr(LETTERED, c) : nullptr;
        if (lettered != nullptr) {
            quoted += '\\';
            quoted += LETTERS[lettered - LETTERED];
        } else if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (is_control(c) || c >= 0x80) {
            char escape[sizeof "\\ooo"];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

namespace {

// Writes one line of the report now, whole, in one write, with the progress line out of its way.
void write_line(tree_run& run, const std::string& text) {
    if (!text.empty() && text[0] == TO_ERRORS) {
        report_error(run, text.substr(1));
        return;
    }
    std::string line = progress_cleared(run) + text;
    if (run.options.nul_records)
        line += '\0';
    else
        line += HOST_LINE_END;
    write_whole(run, line);
    if (run.report_lost)
        run.stopped = true;
}

}  // namespace

void report_line(tree_run& run, const std::string& text) {
    // Behind a line that waits for a checker's answer, a line waits its turn.
    if (!run.awaited.empty()) {
        run.awaited.push_back({true, true, text, ""});
        return;
    }
    write_line(run, text);
}

void report_error(tree_run& run, const std::string& text) {
    clear_progress(run);
    std::string line = text + HOST_LINE_END;
    host_write(host_standard_error(), reinterpret_cast<const unsigned char*>(line.data()), line.size());
}

void write_awaited(tree_run& run) {
    while (!run.awaited.empty() && run.awaited.front().ready) {
        if (run.awaited.front().has_line)
            write_line(run, run.awaited.front().text);
        run.awaited.pop_front();
        ++run.first_awaited;
    }
}

std::string skip_line(tree_run& run, const std::string& path, const char* why, const std::string& detail) {
    ++run.skipped;
    if (run.options.quiet || run.options.list)
        return "";
    // Beside a text converted to standard output, why it was passed over goes to standard error.
    if (run.options.from_stdin)
        return TO_ERRORS + ("skipped: " + quoted_name(path) + " (" + why + quoted_name(detail) + ")");
    // A record of -z names the file alone: a reason after a raw name could be part of it.
    if (run.options.nul_records)
        return "skipped: " + path;
    return "skipped: " + shown(run, path) + " (" + why + shown(run, detail) + ")";
}

std::string fail_line(tree_run& run, const std::string& path, const std::string& message) {
    ++run.failed;
    // The message as quorbe printed it, without its line end and BEL.
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\a'))
        text.pop_back();
    std::string record = run.options.check ? "not checked: " : "not converted: ";
    // Beside a list the failure is for a person to read, on standard error, its names quoted.
    if (run.options.list)
        return TO_ERRORS + record + quoted_name(path) + ": " + quoted_name(text);
    return record + shown(run, path) + ": " + shown(run, text);
}

void skip(tree_run& run, const std::string& path, const char* why, const std::string& detail) {
    std::string line = skip_line(run, path, why, detail);
    if (!line.empty())
        report_line(run, line);
}

void fail(tree_run& run, const std::string& path, const std::string& message) {
    report_line(run, fail_line(run, path, message));
}

std::string message_for(const char* format, const std::string& path) {
    constexpr char MARK[] = "%s";
    std::string message = format;
    size_t at = message.find(MARK);
    if (at != std::string::npos)
        message.replace(at, sizeof MARK - 1, path);
    return message;
}

void clear_progress(tree_run& run) {
    std::string blank = progress_cleared(run);
    if (!blank.empty())
        write_whole(run, blank);
}

void show_progress(tree_run& run) {
    if (!run.at_terminal || run.options.nul_records || run.options.list)
        return;
    int64_t now = host_clock();
    if (now - run.drawn < PROGRESS_INTERVAL)
        return;
    run.drawn = now;
    int64_t spent = now - run.started;
    unsigned long long rate =
        spent > 0 ? static_cast<unsigned long long>(run.done * static_cast<double>(NANOSECONDS_PER_SECOND) / spent) : 0;
    char line[96];
    int width = std::snprintf(line, sizeof line, "%zu of %zu files, %llu files/s", run.done, run.taken, rate);
    std::string text = progress_cleared(run) + "\r" + line;
    write_whole(run, text);
    run.progress_width = width > 0 ? static_cast<size_t>(width) : 0;
}
