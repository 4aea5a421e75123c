// The AVX2 scan kernel, built for processors that have AVX2 and taken only on those.
#include <immintrin.h>

#include "text_scan.h"
#include "text_scan_loop.h"

namespace {

// A chunk marked thirty-two bytes at a time with AVX2.
struct avx2_chunk {
    static scan_marks find(const unsigned char* p) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + 1);
        auto marks_of = [low, high](unsigned char c) {
            const __m256i wanted = _mm256_set1_epi8(static_cast<char>(c));
            return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)))} |
                   uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)))} << 32;
        };
        return {marks_of(SCAN_TAB), marks_of(SCAN_LINE_FEED), marks_of(SCAN_CARRIAGE_RETURN), marks_of(SCAN_CTRL_Z),
                marks_of(SCAN_BLANK)};
    }
    static void copy(unsigned char* to, const unsigned char* from) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to) + 1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from) + 1));
    }
};

}  // namespace

void scan_text_avx2(scan_span& span) {
    scan_with<avx2_chunk>(span);
}
