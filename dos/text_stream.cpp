// DOS text streams over the host primitives: carriage returns and Ctrl-Z on reading, CR LF on writing.
#include "text_stream.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "byte_words.h"
#include "host.h"
#include "text_scan.h"

namespace {

constexpr unsigned char LINE_FEED = 10;
constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char CTRL_Z = 26;

// A stream opened before any buffer is asked for gets one of this size.
constexpr size_t DEFAULT_BUFFER_SIZE = 512;

// Standard output is buffered in this many bytes unless it is a character device.
constexpr size_t STANDARD_OUTPUT_BUFFER_SIZE = 512;

// Buffers start on a page boundary: the host copies whole pages to and from them fastest.
constexpr std::align_val_t BUFFER_ALIGNMENT{4096};

constexpr unsigned char TAB = 9;
constexpr unsigned char BLANK = 32;

// The smallest buffers a block conversion can use: room for a scan past the output limit.
constexpr size_t SMALLEST_BLOCK_BUFFER = 2 * SCAN_MARGIN;

}  // namespace

// Reading, the buffer holds text ready to deliver in [start, stop), then the bytes read from the
// file and not looked at yet in [raw, raw_end). Writing, it holds stop bytes to write out.
struct text_stream {
    host_file file;
    bool writing;
    bool text_ended;     // the end mark: nothing more is delivered
    bool ctrl_z_seen;    // the file is read no further
    bool failed;         // the error mark
    bool owns_buffer;
    unsigned char* buffer;
    size_t size;
    size_t start;
    size_t stop;
    size_t raw;
    size_t raw_end;
    unsigned char single;
    // Converting: where the current output line starts, from the buffer's start (below 0 when it
    // started in bytes already written out), and blanks owed to the line that the buffer could
    // not hold.
    long long line_start;
    size_t held_blanks;
};

namespace {

// Gives a new buffer of size bytes, with room for a scan to read and write past its end, or null
// when the memory cannot be had.
unsigned char* new_buffer(size_t size) {
    auto* buffer = static_cast<unsigned char*>(::operator new[](size + SCAN_SLACK, BUFFER_ALIGNMENT, std::nothrow));
    if (buffer != nullptr)
        std::memset(buffer + size, 0, SCAN_SLACK);
    return buffer;
}

// Gives back a buffer that new_buffer gave.
void delete_buffer(unsigned char* buffer) {
    ::operator delete[](buffer, BUFFER_ALIGNMENT, std::nothrow);
}

unsigned char standard_output_buffer[STANDARD_OUTPUT_BUFFER_SIZE];
text_stream standard_output = {NO_HOST_FILE, true, false, false, false, false,
                               standard_output_buffer, STANDARD_OUTPUT_BUFFER_SIZE, 0, 0, 0, 0, 0, 0, 0};
bool standard_output_is_device = false;
bool standard_output_shows_utf8 = false;

// The shading characters of the DOS code page and their UTF-8 forms (U+2591, U+2592, U+2593, U+2588).
struct shade_glyph {
    unsigned char code;
    const char* utf8;
};
constexpr shade_glyph SHADES[] = {
    {0xB0, "\xE2\x96\x91"}, {0xB1, "\xE2\x96\x92"}, {0xB2, "\xE2\x96\x93"}, {0xDB, "\xE2\x96\x88"}};

// Makes the stream an unbuffered one, a byte per host call.
void use_single_byte(text_stream* stream) {
    if (stream->owns_buffer)
        delete_buffer(stream->buffer);
    stream->owns_buffer = false;
    stream->buffer = &stream->single;
    stream->size = 1;
}

// Makes a stream for an open host file, with the default buffer; null when memory is short.
text_stream* new_stream(host_file file, bool writing) {
    text_stream* stream = new (std::nothrow) text_stream{};
    unsigned char* buffer = new_buffer(DEFAULT_BUFFER_SIZE);
    if (stream == nullptr || buffer == nullptr) {
        delete stream;
        delete_buffer(buffer);
        host_close(file);
        return nullptr;
    }
    stream->file = file;
    stream->writing = writing;
    stream->owns_buffer = true;
    stream->buffer = buffer;
    stream->size = DEFAULT_BUFFER_SIZE;
    return stream;
}

// Removes the carriage returns from bytes[0, size) in place and gives the new size.
size_t drop_carriage_returns(unsigned char* bytes, size_t size) {
    unsigned char* const end = bytes + size;
    auto* in = static_cast<unsigned char*>(std::memchr(bytes, CARRIAGE_RETURN, size));
    if (in == nullptr)
        return size;
    // A word at a time; out never passes in, so each word is read before it is written over.
    unsigned char* out = in;
    for (; end - in >= static_cast<ptrdiff_t>(WORD_BYTES); in += WORD_BYTES) {
        uint64_t word = load_word(in);
        uint64_t marks = mark_bytes(word, CARRIAGE_RETURN);
        if (marks == 0) {
            store_word(out, word);
            out += WORD_BYTES;
        } else if (single_mark(marks)) {
            uint64_t before = low_bytes(first_mark(marks));
            store_word(out, (word & before) | ((word >> 8) & ~before));
            out += WORD_BYTES - 1;
        } else {
            for (size_t i = 0; i < WORD_BYTES; ++i)
                if (in[i] != CARRIAGE_RETURN)
                    *out++ = in[i];
        }
    }
    for (; in < end; ++in)
        if (*in != CARRIAGE_RETURN)
            *out++ = *in;
    return out - bytes;
}

// Reads the next bufferful once everything read before is used, cut at the first Ctrl-Z unless the
// caller looks for it itself; false when the file has no more.
bool fill_raw(text_stream* stream, bool cut_at_ctrl_z = true) {
    if (stream->ctrl_z_seen || stream->text_ended)
        return false;
    long got = host_read(stream->file, stream->buffer, stream->size);
    if (got <= 0) {
        stream->failed = stream->failed || got < 0;
        return false;
    }
    size_t length = static_cast<size_t>(got);
    // Nothing from the first Ctrl-Z on belongs to the text.
    if (auto* z = cut_at_ctrl_z ? std::memchr(stream->buffer, CTRL_Z, length) : nullptr) {
        length = static_cast<unsigned char*>(z) - stream->buffer;
        stream->ctrl_z_seen = true;
    }
    stream->start = stream->stop = stream->raw = 0;
    stream->raw_end = length;
    return true;
}

// Turns the raw bytes up to the next line feed into text ready to deliver; false at the end.
bool next_text(text_stream* stream) {
    while (stream->start == stream->stop) {
        if (stream->raw == stream->raw_end && !fill_raw(stream)) {
            stream->text_ended = true;
            return false;
        }
        unsigned char* raw = stream->buffer + stream->raw;
        size_t length = stream->raw_end - stream->raw;
        if (auto* line_feed = std::memchr(raw, LINE_FEED, length))
            length = static_cast<unsigned char*>(line_feed) + 1 - raw;
        stream->start = stream->raw;
        stream->stop = stream->start + drop_carriage_returns(raw, length);
        stream->raw += length;
    }
    return true;
}

// Hands the bytes the buffer holds to the host; a short write sets the error mark.
void flush_buffer(text_stream* stream) {
    if (stream->stop > 0 && !stream->failed && !host_write(stream->file, stream->buffer, stream->stop))
        stream->failed = true;
    stream->stop = 0;
}

// Writes out a full buffer; gives how many bytes, at most wanted, now fit in it.
size_t make_room(text_stream* stream, size_t wanted) {
    if (stream->stop == stream->size)
        flush_buffer(stream);
    size_t room = stream->size - stream->stop;
    return wanted < room ? wanted : room;
}

// Appends bytes that need no widening to the buffer, writing it out whenever it fills.
void put_bytes(text_stream* stream, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        size_t part = make_room(stream, size);
        std::memcpy(stream->buffer + stream->stop, bytes, part);
        stream->stop += part;
        bytes += part;
        size -= part;
    }
}

// Appends the two bytes that stand for a line feed.
void put_line_end(text_stream* stream) {
    static constexpr unsigned char line_end[] = {CARRIAGE_RETURN, LINE_FEED};
    put_bytes(stream, line_end, sizeof line_end);
}

// Copies whole words of text into the buffer while it has room for them, a line feed going in
// as carriage return and line feed; gives where the copying stopped.
const unsigned char* widen_words(text_stream* stream, const unsigned char* text, const unsigned char* end) {
    unsigned char* out = stream->buffer + stream->stop;
    unsigned char* const room_end = stream->buffer + stream->size - 2 * WORD_BYTES;
    for (; end - text >= static_cast<ptrdiff_t>(WORD_BYTES) && out <= room_end; text += WORD_BYTES) {
        uint64_t word = load_word(text);
        uint64_t marks = mark_bytes(word, LINE_FEED);
        if (marks == 0) {
            store_word(out, word);
            out += WORD_BYTES;
        } else if (single_mark(marks)) {
            size_t at = first_mark(marks);
            uint64_t before = low_bytes(at);
            store_word(out, (word & before) | (uint64_t{CARRIAGE_RETURN} << (8 * at)) | ((word << 8) & (~before << 8)));
            out[WORD_BYTES] = static_cast<unsigned char>(word >> 56);
            out += WORD_BYTES + 1;
        } else {
            for (size_t i = 0; i < WORD_BYTES; ++i) {
                if (text[i] == LINE_FEED)
                    *out++ = CARRIAGE_RETURN;
                *out++ = text[i];
            }
        }
    }
    stream->stop = out - stream->buffer;
    return text;
}

// Gives how many bytes the buffer holds before the run of blanks at its end.
size_t before_trailing_blanks(const text_stream* stream) {
    size_t before = stream->stop;
    while (before > 0 && stream->buffer[before - 1] == BLANK)
        --before;
    return before;
}

// Writes out the converted text in the buffer except a run of blanks at its end, which a line
// end may still take back; a buffer of nothing but blanks is counted as owed blanks instead.
void write_out_before_blanks(text_stream* stream) {
    size_t before = before_trailing_blanks(stream);
    size_t gone = before == 0 ? stream->stop : before;
    if (before == 0)
        stream->held_blanks += gone;
    else if (!stream->failed && !host_write(stream->file, stream->buffer, before))
        stream->failed = true;
    std::memmove(stream->buffer, stream->buffer + gone, stream->stop - gone);
    stream->line_start -= static_cast<long long>(gone);
    stream->stop -= gone;
}

// Writes out the owed blanks, once a character follows them.
void write_held_blanks(text_stream* stream) {
    flush_buffer(stream);
    while (stream->held_blanks > 0) {
        size_t part = stream->held_blanks < stream->size ? stream->held_blanks : stream->size;
        std::memset(stream->buffer, BLANK, part);
        stream->stop = part;
        flush_buffer(stream);
        stream->held_blanks -= part;
    }
}

// Converts raw bytes one at a time while blanks are owed that the buffer could not hold: a rare
// line with a run of blanks longer than the buffer.
void convert_after_held_blanks(text_stream* input, text_stream* output, long long tab_width) {
    while (output->held_blanks > 0 && input->raw < input->raw_end) {
        unsigned char c = input->buffer[input->raw++];
        long long column = static_cast<long long>(output->stop) - output->line_start;
        if (c == BLANK || c == TAB) {
            long long blanks = c == BLANK ? 1 : tab_width - column % tab_width;
            output->held_blanks += static_cast<size_t>(blanks);
            output->line_start -= blanks;
        } else if (c == CTRL_Z) {
            // The text ends here; nothing from here on is read.
            input->ctrl_z_seen = true;
            input->raw_end = --input->raw;
        } else if (c == LINE_FEED) {
            output->held_blanks = 0;
            put_line_end(output);
            output->line_start = static_cast<long long>(output->stop);
        } else if (c != CARRIAGE_RETURN) {
            write_held_blanks(output);
            output->buffer[output->stop++] = c;
        }
    }
}

}  // namespace

text_stream* open_text_read(const char* path) {
    host_file file = host_open_read(path);
    return file == NO_HOST_FILE ? nullptr : new_stream(file, false);
}

text_stream* create_text_file(const char* path, bool* taken) {
    host_file file = host_create_new(path, taken);
    return file == NO_HOST_FILE ? nullptr : new_stream(file, true);
}

void set_stream_buffer(text_stream* stream, size_t size) {
    if (stream->writing)
        flush_buffer(stream);
    unsigned char* buffer = new_buffer(size);
    if (buffer == nullptr) {
        use_single_byte(stream);
        return;
    }
    // The driver asks before the first read, so a reading stream has nothing to keep.
    if (stream->owns_buffer)
        delete_buffer(stream->buffer);
    stream->owns_buffer = true;
    stream->buffer = buffer;
    stream->size = size;
    stream->start = stream->stop = stream->raw = stream->raw_end = 0;
}

int read_text_char(text_stream* stream) {
    if (stream->start == stream->stop && !next_text(stream))
        return TEXT_END;
    return stream->buffer[stream->start++];
}

size_t read_text_line(text_stream* stream, const unsigned char** text) {
    if (stream->start == stream->stop && !next_text(stream))
        return 0;
    *text = stream->buffer + stream->start;
    size_t length = stream->stop - stream->start;
    stream->start = stream->stop;
    return length;
}

bool can_convert_blocks(const text_stream* input, const text_stream* output) {
    return input->owns_buffer && output->owns_buffer && input->size >= SMALLEST_BLOCK_BUFFER &&
           output->size >= SMALLEST_BLOCK_BUFFER && input->start == input->stop;
}

bool convert_text_block(text_stream* input, text_stream* output, long long tab_width) {
    // The scan finds the Ctrl-Z that ends the text itself.
    if (input->raw == input->raw_end && !fill_raw(input, false)) {
        // The end of the text: the blanks owed to the last line are dropped.
        input->text_ended = true;
        output->stop = before_trailing_blanks(output);
        output->held_blanks = 0;
        return false;
    }
    if (output->held_blanks > 0) {
        convert_after_held_blanks(input, output, tab_width);
        return true;
    }
    scan_span span{input->buffer + input->raw, input->buffer + input->raw_end, output->buffer + output->stop,
                   output->buffer, output->buffer + output->size - SCAN_MARGIN, output->line_start, tab_width, false};
    scan_text(span);
    input->raw = static_cast<size_t>(span.in - input->buffer);
    if (span.ctrl_z) {
        input->ctrl_z_seen = true;
        input->raw_end = input->raw;
    }
    output->stop = static_cast<size_t>(span.out - output->buffer);
    output->line_start = span.line_start;
    while (output->held_blanks == 0 && output->stop > output->size - SCAN_MARGIN)
        write_out_before_blanks(output);
    return true;
}

void write_text_char(text_stream* stream, int c) {
    if (c == LINE_FEED) {
        put_line_end(stream);
        return;
    }
    make_room(stream, 1);
    stream->buffer[stream->stop++] = static_cast<unsigned char>(c);
}

void write_text_block(text_stream* stream, const unsigned char* text, size_t size) {
    const unsigned char* const end = text + size;
    while (text < end) {
        if (end - text >= static_cast<ptrdiff_t>(WORD_BYTES) && stream->size - stream->stop >= 2 * WORD_BYTES)
            text = widen_words(stream, text, end);
        else
            write_text_char(stream, *text++);
    }
}

void write_text_repeat(text_stream* stream, unsigned char c, size_t count) {
    while (count > 0) {
        size_t part = make_room(stream, count);
        std::memset(stream->buffer + stream->stop, c, part);
        stream->stop += part;
        count -= part;
    }
}

host_file stream_file(const text_stream* stream) {
    return stream->file;
}

bool stream_failed(const text_stream* stream) {
    return stream->failed;
}

bool flush_text_stream(text_stream* stream) {
    flush_buffer(stream);
    return !stream->failed;
}

bool sync_text_stream(text_stream* stream) {
    flush_buffer(stream);
    if (!stream->failed && !host_sync(stream->file))
        stream->failed = true;
    return !stream->failed;
}

bool close_text_stream(text_stream*& stream) {
    if (stream == nullptr)
        return true;
    if (stream->writing)
        flush_buffer(stream);
    bool closed = host_close(stream->file);
    bool ok = closed && !stream->failed;
    if (stream->owns_buffer)
        delete_buffer(stream->buffer);
    delete stream;
    stream = nullptr;
    return ok;
}

namespace {

// Finds out what standard output is, once.
void open_standard_output() {
    if (standard_output.file == NO_HOST_FILE) {
        standard_output.file = host_standard_output();
        standard_output_is_device = host_is_char_device(standard_output.file);
        standard_output_shows_utf8 = host_shows_utf8(standard_output.file);
    }
}

}  // namespace

void print_text(const char* text) {
    open_standard_output();
    write_text_block(&standard_output, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    if (standard_output_is_device)
        flush_buffer(&standard_output);
}

void print_glyphs(const char* text) {
    open_standard_output();
    if (!standard_output_shows_utf8) {
        print_text(text);
        return;
    }
    std::string shown;
    for (const char* p = text; *p != '\0'; ++p) {
        const char* glyph = nullptr;
        for (const auto& shade : SHADES)
            if (static_cast<unsigned char>(*p) == shade.code)
                glyph = shade.utf8;
        shown += glyph != nullptr ? std::string(glyph) : std::string(1, *p);
    }
    print_text(shown.c_str());
}

void flush_standard_output() {
    flush_buffer(&standard_output);
}

void exit_program(int status) {
    flush_buffer(&standard_output);
    host_restore_console();
    host_exit(status);
}
