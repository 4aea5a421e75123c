// quorbe-tree --check: a file compared with its conversion, in this process, writing nothing.
#include "dos/text_stream.h"
#include "filter/expand_tabs.h"
#include "tree/tree_run.h"

void check_file(tree_run& run, const taken_file& file) {
    const char* read_path = file.read_path.c_str();
    text_stream* input = open_text_read(read_path);
    text_stream* image = input != nullptr ? open_text_compare(read_path) : nullptr;
    ++run.done;
    if (image == nullptr) {
        close_text_stream(input);
        fail(run, file.path, message_for("Oops!  Cannot read file %s", file.path));
        return;
    }
    set_stream_buffer(input, STREAM_BUFFER_SIZE);
    set_stream_buffer(image, STREAM_BUFFER_SIZE);
    expand_tabs(input, image);
    bool differs = text_differs(image);
    bool read = !stream_failed(input) && !stream_failed(image);
    read = close_text_stream(input) && read;
    read = close_text_stream(image) && read;
    if (!read) {
        fail(run, file.path, message_for("Oops!  Cannot read file %s", file.path));
    } else if (differs) {
        ++run.changed;
        report_line(run, "would change: " + shown(run, file.path));
    } else {
        ++run.clean;
    }
}
