// The scan kernels of the conversion: one pass over raw DOS text, a 64-byte chunk at a time.
#ifndef QUORBE_FILTER_SCAN_TEXT_SCAN_H
#define QUORBE_FILTER_SCAN_TEXT_SCAN_H

#include <cstddef>

// Chunks of this many bytes are scanned at once; a kernel may read up to SCAN_SLACK bytes past the
// end of its input.
constexpr size_t SCAN_CHUNK = 64;
constexpr size_t SCAN_SLACK = 2 * SCAN_CHUNK;

// The bytes a conversion treats apart from the rest, in the block form and in every kernel.
constexpr unsigned char SCAN_TAB = 9;
constexpr unsigned char SCAN_LINE_FEED = 10;
constexpr unsigned char SCAN_CARRIAGE_RETURN = 13;
constexpr unsigned char SCAN_CTRL_Z = 26;
constexpr unsigned char SCAN_BLANK = 32;

// The widest tab a scan expands.
constexpr long long SCAN_WIDEST_TAB = 8;

// How far past its output limit a scan may write: one chunk of tabs, and a chunk's copy.
constexpr size_t SCAN_MARGIN = SCAN_CHUNK * SCAN_WIDEST_TAB + SCAN_SLACK;

// The ways of scanning a chunk: with the processor's vector unit, or a word at a time.
enum class scan_path { portable, sse2, avx2, avx512, neon };

// One stretch of a conversion: raw input bytes in, converted bytes out.
struct scan_span {
    const unsigned char* in;      // the next raw byte
    const unsigned char* in_end;  // the end of the raw bytes (no Ctrl-Z among them)
    unsigned char* out;           // where the next converted byte goes
    unsigned char* out_begin;     // the start of the output buffer
    unsigned char* out_limit;     // the kernel stops once out has passed this; SCAN_MARGIN bytes follow
    long long line_start;         // where the current line starts, from out_begin (may be below 0)
    long long tab_width;          // tab stops stand every tab_width columns: a power of two, at most SCAN_WIDEST_TAB
    bool ctrl_z;                  // set when a Ctrl-Z ended the text, with in at it
};

// Converts raw bytes from span.in until they run out, a Ctrl-Z ends them or span.out passes
// span.out_limit: carriage returns are dropped, a line feed goes out as CR LF with the blanks
// before it in the output taken back (as far as out_begin), a tab as the blanks that reach the
// next stop, and every other byte as it stands.
void scan_text(scan_span& span);

// Tells whether this build and this processor can take the path.
bool scan_path_available(scan_path path);

// Makes every later scan take path, which must be available (the tests, the fuzz target and the
// benchmark try each path this way) at any size. The program itself takes the best path there is
// for a large text, and the baseline one (SSE2 on x86-64) for a short one, for which it does not
// ask the processor what it has.
void use_scan_path(scan_path path);

// Gives the path of the kernel that ran the latest scan, whichever was asked for.
scan_path latest_scan_path();

// Gives the path's name: "portable", "sse2", "avx2", "avx512" or "neon".
const char* scan_path_name(scan_path path);

#endif
