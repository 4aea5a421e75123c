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
constexpr unsigned char SCAN_BLANKS[SCAN_CHUNK] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Runs the conversion of scan_text with chunk::marks (bit i set where byte i of the 64 is a tab,
// line feed or carriage return) and chunk::copy (64 bytes, source to destination).
template <class chunk>
void scan_with(scan_span& span) {
    const unsigned char* in = span.in;
    const unsigned char* const in_end = span.in_end;
    unsigned char* out = span.out;
    unsigned char* const begin = span.out_begin;
    long long line_start = span.line_start;
    while (in < in_end && out <= span.out_limit) {
        // Every byte up to the first that matters goes out as it stands, the whole chunk at once;
        // bytes past the end of the input are never data.
        uint64_t marks = chunk::marks(in);
        size_t left = static_cast<size_t>(in_end - in);
        if (left < SCAN_CHUNK)
            marks = (marks & ((uint64_t{1} << left) - 1)) | uint64_t{1} << left;
        chunk::copy(out, in);
        if (marks == 0) {
            in += SCAN_CHUNK;
            out += SCAN_CHUNK;
            continue;
        }
        size_t plain = static_cast<size_t>(std::countr_zero(marks));
        in += plain;
        out += plain;
        if (in == in_end)
            break;
        unsigned char c = *in++;
        if (c == SCAN_TAB) {
            long long column = (out - begin) - line_start;
            long long blanks = span.tab_width - column % span.tab_width;
            std::memcpy(out, SCAN_BLANKS, SCAN_CHUNK);
            out += blanks;
            continue;
        }
        // A carriage return right before its line feed, with no blank before it: both go out.
        bool pair = c == SCAN_CARRIAGE_RETURN && in < in_end && *in == SCAN_LINE_FEED;
        if (c == SCAN_LINE_FEED || pair) {
            while (out > begin && out[-1] == SCAN_BLANK)
                --out;
            out[0] = SCAN_CARRIAGE_RETURN;
            out[1] = SCAN_LINE_FEED;
            out += 2;
            in += pair ? 1 : 0;
            line_start = out - begin;
        }
        // Any other carriage return is dropped.
    }
    span.in = in;
    span.out = out;
    span.line_start = line_start;
}

}  // namespace

#endif
