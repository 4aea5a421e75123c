// The tab expansion filter, one character at a time: the plain form that the block filter must equal.
#include "expand_tabs.h"

namespace {

constexpr int TAB = '\t';
constexpr int BLANK = ' ';

}  // namespace

// Blanks are owed rather than written, so that those ending a line can be dropped.
void expand_tabs_by_char(text_stream* input, text_stream* output) {
    long long column = 0;
    long long pending_blanks = 0;
    for (int c; (c = read_text_char(input)) != TEXT_END;) {
        if (c == TAB) {
            pending_blanks += TAB_WIDTH - (column + pending_blanks) % TAB_WIDTH;
        } else if (c == '\n') {
            write_text_char(output, '\n');
            column = 0;
            pending_blanks = 0;
        } else if (c == BLANK) {
            ++pending_blanks;
        } else {
            for (; pending_blanks > 0; --pending_blanks, ++column)
                write_text_char(output, BLANK);
            write_text_char(output, c);
            ++column;
        }
    }
}
