// The loop that every scan kernel shares; each kernel file brings its own way of marking a chunk.
// Everything here has internal linkage, so that code built for one vector unit never stands in
// for another's.
#ifndef QUORBE_DOS_TEXT_SCAN_LOOP_H
#define QUORBE_DOS_TEXT_SCAN_LOOP_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "text_scan.h"

namespace {

constexpr unsigned char SCAN_TAB = 9;
constexpr unsigned char SCAN_LINE_FEED = 10;
constexpr unsigned char SCAN_CARRIAGE_RETURN = 13;
constexpr unsigned char SCAN_BLANK = 32;

// Blanks enough for the widest tab.
constexpr unsigned char SCAN_BLANKS[SCAN_WIDEST_TAB] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Runs the conversion of scan_text with chunk::marks (bit i set where byte i of the 64 is a tab,
// line feed or carriage return) and chunk::copy (64 bytes, source to destination).
template <class chunk>
void scan_with(scan_span& span) {
    const unsigned char* in = span.in;
    const unsigned char* const in_end = span.in_end;
    unsigned char* out = span.out;
    unsigned char* const begin = span.out_begin;
    const long long stop_mask = span.tab_width - 1;
    long long line_start = span.line_start;
    while (in < in_end && out <= span.out_limit) {
        // Bytes past the end of the input are never data: a mark past the last byte ends the chunk.
        uint64_t marks = chunk::marks(in);
        size_t left = static_cast<size_t>(in_end - in);
        if (left < SCAN_CHUNK)
            marks = (marks & ((uint64_t{1} << left) - 1)) | uint64_t{1} << left;
        if (marks == 0) {
            chunk::copy(out, in);
            in += SCAN_CHUNK;
            out += SCAN_CHUNK;
            continue;
        }
        // Each stretch between two marks goes out whole; each marked byte is then dealt with.
        const unsigned char* const base = in;
        size_t at = 0;
        do {
            size_t mark = static_cast<size_t>(std::countr_zero(marks));
            marks &= marks - 1;
            chunk::copy(out, base + at);
            out += mark - at;
            at = mark + 1;
            if (base + mark == in_end) {
                at = mark;
                break;
            }
            unsigned char c = base[mark];
            if (c == SCAN_TAB) {
                std::memcpy(out, SCAN_BLANKS, SCAN_WIDEST_TAB);
                out += span.tab_width - (((out - begin) - line_start) & stop_mask);
                continue;
            }
            // A carriage return right before its line feed: the two go out as one line end.
            bool pair = c == SCAN_CARRIAGE_RETURN && base + at < in_end && base[at] == SCAN_LINE_FEED;
            if (c == SCAN_LINE_FEED || pair) {
                while (out > begin && out[-1] == SCAN_BLANK)
                    --out;
                out[0] = SCAN_CARRIAGE_RETURN;
                out[1] = SCAN_LINE_FEED;
                out += 2;
                line_start = out - begin;
                // The line feed is done with too; its mark is the next one when it is in this chunk.
                if (pair) {
                    if (at < SCAN_CHUNK)
                        marks &= marks - 1;
                    ++at;
                }
            }
            // Any other carriage return is dropped.
        } while (marks != 0);
        in = base + at;
    }
    span.in = in;
    span.out = out;
    span.line_start = line_start;
}

}  // namespace

#endif
