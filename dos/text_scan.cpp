// The portable and SSE2 scan kernels, and the choice of kernel from what the processor has.
#include "text_scan.h"

#include <initializer_list>

#include "byte_words.h"
#include "text_scan_loop.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORBE_HAVE_SSE2 1
#endif

// The AVX2 kernel, in a file of its own built for that unit; see text_scan_avx2.cpp.
#if defined(QUORBE_HAVE_AVX2_KERNEL)
void scan_text_avx2(scan_span& span);
#endif

scan_path path_of_latest_scan = scan_path::portable;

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
    static void copy(unsigned char* to, const unsigned char* from) {
        std::memcpy(to, from, SCAN_CHUNK);
    }
};

#if defined(QUORBE_HAVE_SSE2)
// A chunk marked sixteen bytes at a time with SSE2.
struct sse2_chunk {
    static constexpr scan_path PATH = scan_path::sse2;
    static scan_marks find(const unsigned char* p) {
        scan_marks all{0, 0, 0, 0};
        for (size_t lane = 0; lane < SCAN_CHUNK / sizeof(__m128i); ++lane) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + lane);
            auto equal = [bytes](unsigned char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(c))); };
            auto bits = [](__m128i marked) { return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(marked))}; };
            __m128i tabs = equal(SCAN_TAB), line_feeds = equal(SCAN_LINE_FEED);
            __m128i carriage_returns = equal(SCAN_CARRIAGE_RETURN);
            size_t shift = lane * sizeof(__m128i);
            all.special |= bits(_mm_or_si128(_mm_or_si128(tabs, line_feeds), _mm_or_si128(carriage_returns, equal(SCAN_CTRL_Z)))) << shift;
            all.line_feeds |= bits(line_feeds) << shift;
            all.carriage_returns |= bits(carriage_returns) << shift;
            all.white |= bits(_mm_or_si128(_mm_or_si128(tabs, carriage_returns), equal(SCAN_BLANK))) << shift;
        }
        return all;
    }
    static void copy(unsigned char* to, const unsigned char* from) {
        for (size_t lane = 0; lane < SCAN_CHUNK / sizeof(__m128i); ++lane)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to) + lane,
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from) + lane));
    }
};
#endif

// The kernel chosen, once, on the first scan or by use_scan_path.
void (*chosen_kernel)(scan_span&) = nullptr;
scan_path chosen_path = scan_path::portable;

// Gives the kernel of a path.
void (*kernel_of(scan_path path))(scan_span&) {
    switch (path) {
#if defined(QUORBE_HAVE_AVX2_KERNEL)
    case scan_path::avx2: return scan_text_avx2;
#endif
#if defined(QUORBE_HAVE_SSE2)
    case scan_path::sse2: return scan_with<sse2_chunk>;
#endif
    default: return scan_with<portable_chunk>;
    }
}

// Gives the best path this processor can take.
scan_path best_path() {
    for (scan_path path : {scan_path::avx2, scan_path::sse2})
        if (scan_path_available(path))
            return path;
    return scan_path::portable;
}

// Chooses the best path on the first scan, unless one was asked for.
void choose_once() {
    if (chosen_kernel == nullptr)
        use_scan_path(best_path());
}

}  // namespace

bool scan_path_available(scan_path path) {
    switch (path) {
    case scan_path::avx2:
#if defined(QUORBE_HAVE_AVX2_KERNEL)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    case scan_path::sse2:
#if defined(QUORBE_HAVE_SSE2)
        return true;
#else
        return false;
#endif
    case scan_path::portable:
        return true;
    }
    return false;
}

void use_scan_path(scan_path path) {
    chosen_path = path;
    chosen_kernel = kernel_of(path);
}

scan_path current_scan_path() {
    choose_once();
    return chosen_path;
}

scan_path latest_scan_path() {
    return path_of_latest_scan;
}

const char* scan_path_name(scan_path path) {
    switch (path) {
    case scan_path::avx2: return "avx2";
    case scan_path::sse2: return "sse2";
    case scan_path::portable: return "portable";
    }
    return "portable";
}

void scan_text(scan_span& span) {
    choose_once();
    chosen_kernel(span);
}
