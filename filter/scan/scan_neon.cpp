// The NEON scan kernel, for every aarch64 processor.
#include "kernels.h"

#if defined(QUORBE_HAVE_NEON_KERNEL)
#include <arm_neon.h>

#include "scan_loop.h"

namespace {

// A chunk marked sixteen bytes at a time with NEON.
struct neon_chunk {
    static constexpr scan_path PATH = scan_path::neon;

    // Gives the bytes of a compare's result (all ones or all zeros) as sixteen bits, the first
    // byte's lowest: each byte keeps its own bit of a weight, and each half is summed.
    static uint64_t bits(uint8x16_t marked) {
        static constexpr uint8_t WEIGHTS[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        uint8x16_t weighted = vandq_u8(marked, vld1q_u8(WEIGHTS));
        return uint64_t{vaddv_u8(vget_low_u8(weighted))} | uint64_t{vaddv_u8(vget_high_u8(weighted))} << 8;
    }

    static scan_marks find(const unsigned char* p) {
        scan_marks all{0, 0, 0, 0};
        for (size_t lane = 0; lane < SCAN_CHUNK / sizeof(uint8x16_t); ++lane) {
            uint8x16_t bytes = vld1q_u8(p + lane * sizeof(uint8x16_t));
            auto equal = [bytes](unsigned char c) { return vceqq_u8(bytes, vdupq_n_u8(c)); };
            uint8x16_t tabs = equal(SCAN_TAB), line_feeds = equal(SCAN_LINE_FEED);
            uint8x16_t carriage_returns = equal(SCAN_CARRIAGE_RETURN);
            size_t shift = lane * sizeof(uint8x16_t);
            all.special |= bits(vorrq_u8(vorrq_u8(tabs, line_feeds), vorrq_u8(carriage_returns, equal(SCAN_CTRL_Z))))
                           << shift;
            all.line_feeds |= bits(line_feeds) << shift;
            all.carriage_returns |= bits(carriage_returns) << shift;
            all.white |= bits(vorrq_u8(vorrq_u8(tabs, carriage_returns), equal(SCAN_BLANK))) << shift;
        }
        return all;
    }

    static void copy(unsigned char* to, const unsigned char* from) {
        for (size_t lane = 0; lane < SCAN_CHUNK / sizeof(uint8x16_t); ++lane)
            vst1q_u8(to + lane * sizeof(uint8x16_t), vld1q_u8(from + lane * sizeof(uint8x16_t)));
    }
};

}  // namespace

void scan_text_neon(scan_span& span) {
    scan_with<neon_chunk>(span);
}
#endif
