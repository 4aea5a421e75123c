// The AVX2 scan kernel, built for processors that have AVX2 and taken only on those.
#include <immintrin.h>

#include "text_scan.h"
#include "text_scan_loop.h"

namespace {

// A chunk marked thirty-two bytes at a time with AVX2.
struct avx2_chunk {
    static uint64_t marks(const unsigned char* p) {
        const __m256i tab = _mm256_set1_epi8(SCAN_TAB);
        const __m256i line_feed = _mm256_set1_epi8(SCAN_LINE_FEED);
        const __m256i carriage_return = _mm256_set1_epi8(SCAN_CARRIAGE_RETURN);
        auto half = [&](size_t lane) {
            __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + lane);
            __m256i found = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, tab), _mm256_cmpeq_epi8(bytes, line_feed)),
                                            _mm256_cmpeq_epi8(bytes, carriage_return));
            return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(found))};
        };
        return half(0) | half(1) << 32;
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
