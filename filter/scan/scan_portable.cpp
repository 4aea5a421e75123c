// The portable scan kernel: chunks marked a word at a time, on any processor and byte order.
#include "kernels.h"

#include "dos/byte_words.h"
#include "scan_loop.h"

namespace {

// Gives a byte of 0x80 for each byte of word that is zero, and 0 for every other byte.
inline uint64_t zero_bytes(uint64_t word) {
    constexpr uint64_t LOW_SEVEN = every_byte(0x7F);
    return ~(((word & LOW_SEVEN) + LOW_SEVEN) | word | LOW_SEVEN);
}

// Gives the high bits of a word's eight bytes as eight bits, the first byte's lowest.
inline uint64_t gather_high_bits(uint64_t marks) {
    return ((marks >> 7) * 0x0102040810204080ULL) >> 56;
}

// A chunk marked a word at a time, with no vector unit.
struct portable_chunk {
    static constexpr scan_path PATH = scan_path::portable;
    static scan_marks find(const unsigned char* p) {
        scan_marks all{0, 0, 0, 0};
        for (size_t i = 0; i < SCAN_CHUNK / WORD_BYTES; ++i) {
            uint64_t word = load_word(p + i * WORD_BYTES);
            uint64_t tabs = zero_bytes(word ^ every_byte(SCAN_TAB));
            uint64_t line_feeds = zero_bytes(word ^ every_byte(SCAN_LINE_FEED));
            uint64_t carriage_returns = zero_bytes(word ^ every_byte(SCAN_CARRIAGE_RETURN));
            uint64_t ctrl_zs = zero_bytes(word ^ every_byte(SCAN_CTRL_Z));
            uint64_t blanks = zero_bytes(word ^ every_byte(SCAN_BLANK));
            size_t shift = i * WORD_BYTES;
            all.special |= gather_high_bits(tabs | line_feeds | carriage_returns | ctrl_zs) << shift;
            all.line_feeds |= gather_high_bits(line_feeds) << shift;
            all.carriage_returns |= gather_high_bits(carriage_returns) << shift;
            all.white |= gather_high_bits(blanks | tabs | carriage_returns) << shift;
        }
        return all;
    }
    static void copy(unsigned char* to, const unsigned char* from) { std::memcpy(to, from, SCAN_CHUNK); }
};

}  // namespace

void scan_text_portable(scan_span& span) {
    scan_with<portable_chunk>(span);
}
