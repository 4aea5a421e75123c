// The AVX2 scan kernel, built for processors that have AVX2 and taken only on those.
#include <immintrin.h>

#include "kernels.h"
#include "scan_loop.h"

namespace {

// A chunk marked thirty-two bytes at a time with AVX2.
struct avx2_chunk {
    // scan_with stores this in path_of_latest_scan before its first chunk, so latest_scan_path
    // names this kernel even after an empty span.
    static constexpr scan_path PATH = scan_path::avx2;
    // Reads all 64 bytes at p even when the input ends sooner, which SCAN_SLACK allows for;
    // scan_with masks off the marks past the end.
    static scan_marks find(const unsigned char* p) {
        scan_marks all{0, 0, 0, 0};
        for (size_t lane = 0; lane < SCAN_CHUNK / sizeof(__m256i); ++lane) {
            __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + lane);
            auto equal = [bytes](unsigned char c) {
                return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(c)));
            };
            // The mask comes back as an int, negative when byte 31 matches. Going through uint32_t
            // stops the widening from copying that sign into bits 32 to 63, which would mark bytes
            // of the other lane.
            auto bits = [](__m256i marked) { return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(marked))}; };
            __m256i tabs = equal(SCAN_TAB), line_feeds = equal(SCAN_LINE_FEED);
            __m256i carriage_returns = equal(SCAN_CARRIAGE_RETURN);
            // A tab at byte 40 is bit 8 of lane 1, and the shift of 32 makes it bit 40.
            size_t shift = lane * sizeof(__m256i);
            all.special |= bits(_mm256_or_si256(_mm256_or_si256(tabs, line_feeds),
                                                _mm256_or_si256(carriage_returns, equal(SCAN_CTRL_Z))))
                           << shift;
            all.line_feeds |= bits(line_feeds) << shift;
            all.carriage_returns |= bits(carriage_returns) << shift;
            all.white |= bits(_mm256_or_si256(_mm256_or_si256(tabs, carriage_returns), equal(SCAN_BLANK))) << shift;
        }
        return all;
    }
    static void copy(unsigned char* to, const unsigned char* from) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to) + 1,
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from) + 1));
    }
};

}  // namespace

void scan_text_avx2(scan_span& span) {
    scan_with<avx2_chunk>(span);
}
