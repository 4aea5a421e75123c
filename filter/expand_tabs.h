// The tab expansion filter: tabs to blanks at fixed stops, no blanks or tabs at line ends.
#ifndef QUORBE_FILTER_EXPAND_TABS_H
#define QUORBE_FILTER_EXPAND_TABS_H

#include "dos/text_stream.h"

// Tab stops stand every TAB_WIDTH columns, counted from 0.
constexpr long long TAB_WIDTH = 8;

// Copies the text of input to output, turning each tab into the blanks that reach the next tab
// stop and dropping every blank and tab that would end a line. It works a bufferful at a time on
// the raw bytes the streams lend it, and so applies the text-mode rules itself in the same pass:
// carriage returns are dropped, the first Ctrl-Z ends the text, and a line feed goes out as
// carriage return and line feed. The bytes are those of expand_tabs_by_char.
void expand_tabs(text_stream* input, text_stream* output);

// Does what expand_tabs does, reading and writing one character at a time through the streams'
// character interface, which applies the text-mode rules.
void expand_tabs_by_char(text_stream* input, text_stream* output);

#endif
