// Word-at-a-time byte tests: eight bytes of text examined in one 64-bit word.
#ifndef QUORBE_DOS_BYTE_WORDS_H
#define QUORBE_DOS_BYTE_WORDS_H

#include <bit>
#include <cstdint>
#include <cstring>

// The number of bytes in one word.
constexpr size_t WORD_BYTES = sizeof(uint64_t);

// Gives word with its bytes in the other order.
constexpr uint64_t swap_bytes(uint64_t word) {
    uint64_t swapped = 0;
    for (size_t i = 0; i < sizeof word; ++i, word >>= 8)
        swapped = swapped << 8 | (word & 0xFF);
    return swapped;
}

// Gives the eight bytes at p as one word whose lowest byte is the first in memory, on any host.
inline uint64_t load_word(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = swap_bytes(word);
    return word;
}

// Stores a word made by load_word as eight bytes at p.
inline void store_word(unsigned char* p, uint64_t word) {
    if constexpr (std::endian::native == std::endian::big)
        word = swap_bytes(word);
    std::memcpy(p, &word, sizeof word);
}

// Gives a word whose lowest count bytes are all ones and the rest zero; count is below 8.
constexpr uint64_t low_bytes(size_t count) {
    return count == 0 ? 0 : ~0ULL >> (64 - 8 * count);
}

// Gives a word whose eight bytes are all byte.
constexpr uint64_t every_byte(unsigned char byte) {
    return 0x0101010101010101ULL * byte;
}

// Sets the high bit of each byte of word that equals byte. The lowest mark is exact; a byte
// above a match may be marked falsely, so a word with more than one mark needs a closer look.
inline uint64_t mark_bytes(uint64_t word, unsigned char byte) {
    uint64_t differences = word ^ every_byte(byte);
    return (differences - every_byte(1)) & ~differences & every_byte(0x80);
}

// Gives the position of the lowest byte marked in marks, which is not zero.
inline size_t first_mark(uint64_t marks) {
    return static_cast<size_t>(std::countr_zero(marks)) / 8;
}

// Tells whether marks holds exactly one mark.
inline bool single_mark(uint64_t marks) {
    return marks != 0 && (marks & (marks - 1)) == 0;
}

#endif
