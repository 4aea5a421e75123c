// The tab expansion filter, a block at a time.
#include "expand_tabs.h"

// The stream scans each bufferful for tabs and line ends and writes the owed blanks itself; the
// character loop serves streams too small for that.
void expand_tabs(text_stream* input, text_stream* output) {
    if (!can_convert_blocks(input, output)) {
        expand_tabs_by_char(input, output);
        return;
    }
    while (convert_text_block(input, output, TAB_WIDTH)) {
    }
}
