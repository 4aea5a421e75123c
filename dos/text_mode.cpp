// The character interface of DOS text streams: carriage returns and Ctrl-Z on reading, CR LF on writing.
#include "text_stream.h"

#include <cstring>

#include "byte_words.h"
#include "stream_state.h"

namespace {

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

}  // namespace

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
