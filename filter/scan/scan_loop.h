// The loop that every scan kernel shares; each kernel file brings its own way of marking a chunk.
// Everything here has internal linkage, so that code built for one vector unit never stands in
// for another's.
#ifndef QUORBE_FILTER_SCAN_LOOP_H
#define QUORBE_FILTER_SCAN_LOOP_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "text_scan.h"

// The path of the kernel that ran the latest scan, which each kernel notes as it starts.
extern scan_path path_of_latest_scan;

namespace {

// Blanks enough for the widest tab.
constexpr unsigned char SCAN_BLANKS[SCAN_WIDEST_TAB] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Where the bytes that matter stand in one chunk, bit i for byte i: tabs, line feeds, carriage
// returns and Ctrl-Z together; line feeds; carriage returns; and blanks, tabs and carriage
// returns together (the bytes that keep a CR LF after them from going out as it stands).
struct scan_marks {
    uint64_t special, line_feeds, carriage_returns, white;
};

// Gives the mask of the bits below bit.
constexpr uint64_t bits_below(size_t bit) {
    return bit >= SCAN_CHUNK ? ~uint64_t{0} : (uint64_t{1} << bit) - 1;
}

// Gives where the current line starts in the output, once the line feeds among the marked bits
// that went out as they stood are counted: out_at is where byte at of the chunk went out.
inline long long line_start_after(uint64_t passed_line_feeds, long long line_start, long long out_at, size_t at) {
    if (passed_line_feeds == 0)
        return line_start;
    // The line starts after the last of them, as many bytes before out_at as it stands before at.
    size_t last = SCAN_CHUNK - 1 - static_cast<size_t>(std::countl_zero(passed_line_feeds));
    return out_at - static_cast<long long>(at - (last + 1));
}

// Runs the conversion of scan_text with chunk::find (the marks of 64 bytes) and chunk::copy (64
// bytes, source to destination); chunk::PATH names the kernel.
template <class chunk>
void scan_with(scan_span& span) {
    path_of_latest_scan = chunk::PATH;
    const unsigned char* in = span.in;
    const unsigned char* const in_end = span.in_end;
    unsigned char* out = span.out;
    unsigned char* const begin = span.out_begin;
    const long long stop_mask = span.tab_width - 1;
    long long line_start = span.line_start;
    while (in < in_end && out <= span.out_limit && !span.ctrl_z) {
        scan_marks found = chunk::find(in);
        // Bytes past the end of the input are never data: a mark past the last byte ends the chunk.
        size_t left = static_cast<size_t>(in_end - in);
        uint64_t data = bits_below(left), end = left < SCAN_CHUNK ? uint64_t{1} << left : 0;
        // A carriage return right before its line feed, after no blank, tab or dropped carriage
        // return, goes out with it as it stands. Every other tab, line end and Ctrl-Z is dealt with.
        uint64_t clean_returns =
            found.carriage_returns & data & ((found.line_feeds & data) >> 1) & ~(found.white << 1 | 1);
        uint64_t clean_line_feeds = clean_returns << 1;
        uint64_t marks = (found.special & data & ~(clean_returns | clean_line_feeds)) | end;
        if (marks == 0) {
            chunk::copy(out, in);
            in += SCAN_CHUNK;
            out += SCAN_CHUNK;
            if (clean_line_feeds != 0)
                line_start = line_start_after(clean_line_feeds, line_start, out - begin, SCAN_CHUNK);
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
            if (clean_line_feeds != 0)
                line_start = line_start_after(clean_line_feeds & bits_below(mark) & ~bits_below(at), line_start,
                                              out - begin, mark);
            // The byte before this one in the output: the input's own when it went out as it stood
            // (read there, not from the store just made, which is slow to read back).
            bool after_blank = mark > at ? base[mark - 1] == SCAN_BLANK : out > begin && out[-1] == SCAN_BLANK;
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
            if (c == SCAN_CTRL_Z) {
                // The text ends here; nothing from here on is read.
                at = mark;
                span.ctrl_z = true;
                break;
            }
            // A carriage return right before its line feed: the two go out as one line end.
            bool pair = c == SCAN_CARRIAGE_RETURN && base + at < in_end && base[at] == SCAN_LINE_FEED;
            if (c == SCAN_LINE_FEED || pair) {
                while (after_blank && out > begin && out[-1] == SCAN_BLANK)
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
        // The rest of the chunk is scanned again as the start of the next, which then reaches further.
        in = base + at;
    }
    span.in = in;
    span.out = out;
    span.line_start = line_start;
}

}  // namespace

#endif
