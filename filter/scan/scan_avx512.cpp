// The AVX-512 scan kernel (BW, VL, VBMI2), built for processors that have it and taken only on those.
#include <immintrin.h>

#include "kernels.h"
#include "scan_loop.h"

namespace {

// A chunk marked in one load, each kind of byte by one compare into a mask.
struct avx512_chunk {
    static constexpr scan_path PATH = scan_path::avx512;
    static scan_marks find(const unsigned char* p) {
        __m512i bytes = _mm512_loadu_si512(p);
        auto equal = [bytes](unsigned char c) {
            return static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(c))));
        };
        uint64_t tabs = equal(SCAN_TAB), line_feeds = equal(SCAN_LINE_FEED);
        uint64_t carriage_returns = equal(SCAN_CARRIAGE_RETURN);
        return {tabs | line_feeds | carriage_returns | equal(SCAN_CTRL_Z), line_feeds, carriage_returns,
                tabs | carriage_returns | equal(SCAN_BLANK)};
    }
    static void copy(unsigned char* to, const unsigned char* from) {
        _mm512_storeu_si512(to, _mm512_loadu_si512(from));
    }
};

}  // namespace

void scan_text_avx512(scan_span& span) {
    scan_with<avx512_chunk>(span);
}
