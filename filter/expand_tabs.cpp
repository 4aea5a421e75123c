// The tab expansion filter, a line at a time.
#include "expand_tabs.h"

#include "dos/byte_words.h"

namespace {

constexpr unsigned char TAB = '\t';
constexpr unsigned char BLANK = ' ';
constexpr unsigned char LINE_FEED = '\n';

// Finds the first tab or line feed in [p, end), or gives end.
const unsigned char* find_tab_or_line_feed(const unsigned char* p, const unsigned char* end) {
    for (; end - p >= static_cast<ptrdiff_t>(WORD_BYTES); p += WORD_BYTES) {
        uint64_t word = load_word(p);
        uint64_t marks = mark_bytes(word, TAB) | mark_bytes(word, LINE_FEED);
        if (marks != 0)
            return p + first_mark(marks);
    }
    while (p < end && *p != TAB && *p != LINE_FEED)
        ++p;
    return p;
}

// Writes the run [p, stop), which holds no tab or line feed, after the blanks owed to it;
// the run's own trailing blanks are owed in their turn.
void take_run(text_stream* output, const unsigned char* p, const unsigned char* stop,
              long long& column, long long& pending_blanks) {
    const unsigned char* last = stop;
    while (last > p && last[-1] == BLANK)
        --last;
    if (last > p) {
        write_text_repeat(output, BLANK, static_cast<size_t>(pending_blanks));
        write_text_block(output, p, last - p);
        column += pending_blanks + (last - p);
        pending_blanks = 0;
    }
    pending_blanks += stop - last;
}

}  // namespace

// Lines without tabs or trailing blanks go out as they stand; the others go a run at a time,
// a run being what lies between two tabs or line feeds.
void expand_tabs(text_stream* input, text_stream* output) {
    long long column = 0;
    long long pending_blanks = 0;
    const unsigned char* line;
    for (;;) {
        if (column == 0 && pending_blanks == 0)
            copy_plain_lines(input, output, TAB, BLANK);
        size_t size = read_text_line(input, &line);
        if (size == 0)
            break;
        const unsigned char* const end = line + size;
        for (const unsigned char* p = line; p < end;) {
            const unsigned char* stop = find_tab_or_line_feed(p, end);
            take_run(output, p, stop, column, pending_blanks);
            if (stop == end)
                break;
            if (*stop == TAB) {
                pending_blanks += TAB_WIDTH - (column + pending_blanks) % TAB_WIDTH;
            } else {
                write_text_char(output, LINE_FEED);
                column = 0;
                pending_blanks = 0;
            }
            p = stop + 1;
        }
    }
}
