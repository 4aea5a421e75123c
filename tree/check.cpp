// quorbe-tree --check: a file compared with its conversion, in this process, writing nothing.
#include "dos/text_stream.h"
#include "filter/expand_tabs.h"
#include "tree/tree_run.h"

// Runs expand_tabs from one stream on the file into a second, comparing stream on the same file.
// *differs counts only when this returns true: a read that fails midway may still have set it.
bool compare_file(tree_run& run, const taken_file& file, bool* differs) {
    const char* read_path = file.read_path.c_str();
    text_stream* input = open_text_read(read_path);
    text_stream* image = input != nullptr ? open_text_compare(read_path) : nullptr;
    bool read = image != nullptr;
    if (read) {
        set_stream_buffer(input, STREAM_BUFFER_SIZE);
        set_stream_buffer(image, STREAM_BUFFER_SIZE);
        expand_tabs(input, image);
        *differs = text_differs(image);
        read = !stream_failed(input) && !stream_failed(image);
    }
    // Closing a stream that was never opened does nothing and succeeds.
    read = close_text_stream(input) && read;
    // The close stands left of && so that it runs even after a failure.
    read = close_text_stream(image) && read;
    if (!read) {
        // Counted here because check_file returns at once on false.
        ++run.done;
        fail(run, file.path, message_for("Oops!  Cannot read file %s", file.path));
    }
    return read;
}

void check_file(tree_run& run, const taken_file& file) {
    bool differs = false;
    if (!compare_file(run, file, &differs))
        return;
    ++run.done;
    if (!differs) {
        ++run.clean;
        return;
    }
    ++run.changed;
    change_kinds kinds;
    // The comparison gives only yes or no, so the kinds take a second read; if that fails, partial
    // findings are dropped and the line names the path alone.
    if (run.options.nul_records || !changes_of(file.read_path.c_str(), &kinds))
        kinds = change_kinds();
    report_line(run, change_line(run, file.path, kinds));
}

std::string change_line(const tree_run& run, const std::string& path, const change_kinds& kinds) {
    if (run.options.list)
        return shown(run, path);
    std::string what = run.options.nul_records ? "" : kinds_text(kinds);
    return "would change: " + shown(run, path) + (what.empty() ? "" : " (" + what + ")");
}
