// The SSE2 scan kernel, for every x86-64 processor.
#include "kernels.h"

#if defined(QUORBE_HAVE_SSE2_KERNEL)
#include <emmintrin.h>

#include "scan_loop.h"

namespace {

// A chunk marked sixteen bytes at a time with SSE2.
struct sse2_chunk {
    static constexpr scan_path PATH = scan_path::sse2;
    // The loads need no alignment, as scan_with resumes at whatever byte follows the last one it
    // dealt with.
    static scan_marks find(const unsigned char* p) {
        scan_marks all{0, 0, 0, 0};
        for (size_t lane = 0; lane < SCAN_CHUNK / sizeof(__m128i); ++lane) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + lane);
            auto equal = [bytes](unsigned char c) {
                return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(c)));
            };
            auto bits = [](__m128i marked) { return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(marked))}; };
            __m128i tabs = equal(SCAN_TAB), line_feeds = equal(SCAN_LINE_FEED);
            __m128i carriage_returns = equal(SCAN_CARRIAGE_RETURN);
            size_t shift = lane * sizeof(__m128i);
            // Blanks are left out here, so a chunk of plain words has no marks and scan_with
            // copies it in one step.
            all.special |=
                bits(_mm_or_si128(_mm_or_si128(tabs, line_feeds), _mm_or_si128(carriage_returns, equal(SCAN_CTRL_Z))))
                << shift;
            all.line_feeds |= bits(line_feeds) << shift;
            all.carriage_returns |= bits(carriage_returns) << shift;
            // With a blank at byte 4 and CR LF at 5 and 6, bit 4 here keeps the pair from passing
            // as clean, so the blank is taken back.
            all.white |= bits(_mm_or_si128(_mm_or_si128(tabs, carriage_returns), equal(SCAN_BLANK))) << shift;
        }
        return all;
    }
    // Writes 64 bytes whatever the stretch: for one of 5, scan_with moves out on by 5 and later
    // output overwrites the rest.
    static void copy(unsigned char* to, const unsigned char* from) {
        for (size_t lane = 0; lane < SCAN_CHUNK / sizeof(__m128i); ++lane)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to) + lane,
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from) + lane));
    }
};
}  // namespace

void scan_text_sse2(scan_span& span) {
    scan_with<sse2_chunk>(span);
}
#endif
