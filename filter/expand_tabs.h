// The tab expansion filter: tabs to blanks at fixed stops, no blanks or tabs at line ends.
#ifndef QUORBE_FILTER_EXPAND_TABS_H
#define QUORBE_FILTER_EXPAND_TABS_H

#include "dos/text_stream.h"

// Tab stops stand every TAB_WIDTH columns, counted from 0.
constexpr long long TAB_WIDTH = 8;

// Copies the text of input to output, turning each tab into the blanks that reach the next tab
// stop and dropping every blank and tab that would end a line.
void expand_tabs(text_stream* input, text_stream* output);

// Does what expand_tabs does, reading and writing one character at a time.
void expand_tabs_by_char(text_stream* input, text_stream* output);

#endif
