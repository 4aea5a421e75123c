// quorbe-tree --stdin NAME: the text on standard input converted to standard output, for editors
// and pipelines, judged by NAME as the walk judges a file; a text passed over is copied as it is.
#include "dos/text_stream.h"
#include "filter/expand_tabs.h"
#include "tree/tree_run.h"

namespace {

// Tells why git would pass over the file name, in the folder the name lies in when there is one:
// null where nothing makes it. A repository git cannot read ends the run.
const char* git_reason_of(tree_run& run, const std::string& name) {
    char prefix[HOST_PATH_SIZE];
    host_file_facts facts;
    host_folder* folder = nullptr;
    if (host_directory_prefix(name.c_str(), prefix, sizeof prefix))
        folder = host_folder_open(nullptr, prefix, &facts);
    // A text not yet saved may be named for a folder that is not there: git has nothing to say.
    if (folder == nullptr)
        return nullptr;
    std::string why;
    std::string hint;
    const char* reason = nullptr;
    git_answer answer =
        prepare_git(run.git, &why, &hint)
            ? git_file_reason(run.git, folder, facts, name.substr(std::string(prefix).size()), &reason, &why, &hint)
            : git_answer::failed;
    host_folder_close(folder);
    if (answer == git_answer::failed) {
        report_error(run, "quorbe-tree: " + git_failure(quoted_name(name), quoted_name(why)));
        if (!hint.empty())
            report_error(run, "  " + quoted_name(hint));
        exit_program(STATUS_USAGE);
    }
    return reason;
}

// Copies what the input holds, from where it stands, to standard output as it is; false when a
// read or a write fails.
bool copy_as_it_is(text_stream* input) {
    do {
        lent_bytes held = raw_bytes(input);
        auto size = static_cast<size_t>(held.end - held.begin);
        if (size > 0 && !host_write(host_standard_output(), held.begin, size))
            return false;
        take_raw_bytes(input, size);
    } while (read_raw_bytes(input));
    return !stream_failed(input);
}

// Tells whether the text on the input is to be converted: its name and, in a work tree, git's
// attributes for it take it, and its first bytes make it text. A text passed over is named on
// standard error, with the reason.
bool taken(tree_run& run, text_stream* input) {
    const std::string& name = run.options.stdin_name;
    bool asked = false;
    if (!taken_by_name(run, name, false, &asked))
        return false;
    const char* reason = run.options.no_git ? nullptr : git_reason_of(run, name);
    if (reason != nullptr) {
        skip(run, name, reason);
        return false;
    }
    unsigned char start[BINARY_SNIFF_SIZE];
    long held = peek_text_start(input, start, sizeof start);
    if (held < 0)
        return true;  // the read fails again where the conversion makes it, and is told there
    return !skip_for_start(run, name, kind_of_start(start, static_cast<size_t>(held)));
}

}  // namespace

void filter_standard_input(tree_run& run) {
    text_stream* input = open_text_stream(host_standard_input(), false);
    text_stream* output = open_text_stream(host_standard_output(), true);
    if (input == nullptr || output == nullptr) {
        report_error(run, "quorbe-tree: not enough memory");
        exit_program(STATUS_NOT_DONE);
    }
    set_stream_buffer(input, STREAM_BUFFER_SIZE);
    set_stream_buffer(output, STREAM_BUFFER_SIZE);
    bool written;
    if (taken(run, input)) {
        expand_tabs(input, output);
        written = flush_text_stream(output);
    } else {
        written = copy_as_it_is(input);
    }
    bool read = !stream_failed(input);
    if (!read)
        report_error(run, "quorbe-tree: cannot read standard input; what standard output holds is not the text");
    else if (!written || !close_text_stream(output))
        report_error(run, "quorbe-tree: cannot write standard output");
    exit_program(read && written ? STATUS_DONE : STATUS_NOT_DONE);
}
