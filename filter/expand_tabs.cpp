// The tab expansion filter a bufferful at a time, over the buffers the streams lend it.
#include "expand_tabs.h"

#include <cstring>

#include "scan/text_scan.h"

namespace {

// The smallest buffers the block form works with: room for a scan past the output limit.
constexpr size_t SMALLEST_BLOCK_BUFFER = 2 * SCAN_MARGIN;

static_assert(SCAN_SLACK <= STREAM_SLACK, "a scan reads no further than the stream's slack");
static_assert(SCAN_WIDEST_TAB >= TAB_WIDTH, "a scan expands tabs this wide");

// The block form's two counters: where the current output line starts, from the start of the
// output buffer (below 0 once part of the line is written out), and the blanks owed to the line
// that the buffer could not hold.
struct block_state {
    long long line_start = 0;
    size_t held_blanks = 0;
};

// Gives how many bytes the output buffer holds before the run of blanks at its end.
size_t before_trailing_blanks(text_stream* output) {
    const unsigned char* start = output_start(output);
    size_t before = static_cast<size_t>(output_room(output).begin - start);
    while (before > 0 && start[before - 1] == SCAN_BLANK)
        --before;
    return before;
}

// Gives how many bytes the output buffer holds.
size_t used_output(text_stream* output) {
    return static_cast<size_t>(output_room(output).begin - output_start(output));
}

// Writes out one whole bufferful from the start of the output buffer.
void write_out_unit(text_stream* output, block_state& state) {
    size_t unit = output_unit(output);
    write_out_keeping(output, used_output(output) - unit);
    state.line_start -= static_cast<long long>(unit);
}

// Writes out whole bufferfuls of converted text while the output buffer holds them, but never
// the run of blanks at its end, which a line end may still take back. When that run fills the
// buffer's room, it is counted as owed blanks instead.
void write_out_whole_units(text_stream* output, block_state& state, const unsigned char* scan_limit) {
    size_t unit = output_unit(output);
    while (used_output(output) >= unit) {
        size_t before = before_trailing_blanks(output);
        if (before >= unit) {
            write_out_unit(output, state);
            continue;
        }
        if (output_room(output).begin > scan_limit) {
            size_t run = used_output(output) - before;
            state.held_blanks += run;
            state.line_start -= static_cast<long long>(run);
            commit_output(output, before);
        }
        return;
    }
}

// Puts the owed blanks in the output buffer, once a character follows them, writing out whole
// bufferfuls as they fill.
void write_held_blanks(text_stream* output, block_state& state) {
    while (state.held_blanks > 0) {
        lent_bytes room = output_room(output);
        size_t size = static_cast<size_t>(room.end - room.begin);
        size_t part = state.held_blanks < size ? state.held_blanks : size;
        std::memset(room.begin, SCAN_BLANK, part);
        commit_output(output, used_output(output) + part);
        state.held_blanks -= part;
        state.line_start += static_cast<long long>(part);
        while (used_output(output) >= output_unit(output))
            write_out_unit(output, state);
    }
}

// Appends one byte to the output buffer, which has room for it.
void put_byte(text_stream* output, unsigned char c) {
    unsigned char* at = output_room(output).begin;
    *at = c;
    commit_output(output, static_cast<size_t>(at + 1 - output_start(output)));
}

// Converts raw bytes one at a time while blanks are owed that the buffer could not hold: a rare
// line with a run of blanks longer than the buffer.
void convert_after_held_blanks(text_stream* input, text_stream* output, block_state& state) {
    lent_bytes raw = raw_bytes(input);
    const unsigned char* in = raw.begin;
    while (state.held_blanks > 0 && in < raw.end) {
        unsigned char c = *in++;
        long long column = (output_room(output).begin - output_start(output)) - state.line_start;
        if (c == SCAN_BLANK || c == SCAN_TAB) {
            long long blanks = c == SCAN_BLANK ? 1 : TAB_WIDTH - column % TAB_WIDTH;
            state.held_blanks += static_cast<size_t>(blanks);
            state.line_start -= blanks;
        } else if (c == SCAN_CTRL_Z) {
            // The text ends here; nothing from here on is read.
            take_raw_bytes(input, static_cast<size_t>(in - 1 - raw.begin));
            end_text_here(input);
            return;
        } else if (c == SCAN_LINE_FEED) {
            // The owed blanks end the line, and go.
            state.held_blanks = 0;
            put_byte(output, SCAN_CARRIAGE_RETURN);
            put_byte(output, SCAN_LINE_FEED);
            state.line_start = static_cast<long long>(used_output(output));
        } else if (c != SCAN_CARRIAGE_RETURN) {
            write_held_blanks(output, state);
            put_byte(output, c);
        }
    }
    take_raw_bytes(input, static_cast<size_t>(in - raw.begin));
}

// Converts the next stretch of the input's raw bytes into the output's buffer; false once the
// text has ended.
bool convert_block(text_stream* input, text_stream* output, block_state& state) {
    lent_bytes raw = raw_bytes(input);
    // The scan finds the Ctrl-Z that ends the text itself.
    if (raw.begin == raw.end && !read_raw_bytes(input)) {
        // The end of the text: the blanks owed to the last line are dropped.
        commit_output(output, before_trailing_blanks(output));
        state.held_blanks = 0;
        return false;
    }
    if (state.held_blanks > 0) {
        convert_after_held_blanks(input, output, state);
        return true;
    }
    raw = raw_bytes(input);
    unsigned char* start = output_start(output);
    lent_bytes room = output_room(output);
    // The scan stops soon after a whole bufferful, or runs on into the room beyond it, a little
    // at a time, while the blanks at the end of one wait for what follows them: a bufferful
    // goes out as soon as they are known, and the room beyond it is touched no further.
    unsigned char* room_limit = room.end - SCAN_MARGIN;
    unsigned char* unit_end = start + output_unit(output);
    unsigned char* step_limit = room.begin + SCAN_MARGIN < room_limit ? room.begin + SCAN_MARGIN : room_limit;
    unsigned char* limit = room.begin < unit_end ? unit_end : step_limit;
    scan_span span{raw.begin, raw.end, room.begin, start, limit, state.line_start, TAB_WIDTH, false};
    scan_text(span);
    take_raw_bytes(input, static_cast<size_t>(span.in - raw.begin));
    if (span.ctrl_z)
        end_text_here(input);
    commit_output(output, static_cast<size_t>(span.out - start));
    state.line_start = span.line_start;
    write_out_whole_units(output, state, room_limit);
    return true;
}

}  // namespace

// The character loop serves streams whose buffers are too small for a scan.
void expand_tabs(text_stream* input, text_stream* output) {
    if (lendable_size(input) < SMALLEST_BLOCK_BUFFER || lendable_size(output) < SMALLEST_BLOCK_BUFFER) {
        expand_tabs_by_char(input, output);
        return;
    }
    block_state state;
    while (convert_block(input, output, state)) {
    }
}
