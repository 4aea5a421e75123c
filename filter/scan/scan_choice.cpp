// The choice of scan kernel from what the processor has, and the scan that runs it.
#include "kernels.h"

#include <initializer_list>

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// The C library asked the processor at start-up and keeps the answers: asking again with cpuid
// costs microseconds each time under a hypervisor, which traps it.
#if defined(__clang__)
// The header spells its result type as C does, which clang takes only in C.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define QUORBE_HAVE_LIBRARY_CPU_FEATURES
#elif defined(__x86_64__)
#include <cpuid.h>
#endif

scan_path path_of_latest_scan = scan_path::portable;

namespace {

// A scan of fewer raw bytes than this (a file shorter than a bufferful) takes the baseline path,
// and the processor is not asked what else it has.
constexpr long LARGE_SCAN = 16384;

#if defined(QUORBE_HAVE_AVX2_KERNEL)
// What the processor can do, once asked.
struct processor_features {
    bool asked;
    bool avx2;
    bool avx512;
};

processor_features features;

// Asks the processor, once, whether it has AVX2 and the system keeps its registers.
const processor_features& processor() {
    if (features.asked)
        return features;
    features.asked = true;
#if defined(QUORBE_HAVE_LIBRARY_CPU_FEATURES)
    // Active means the processor has it and the system keeps its registers.
    features.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    features.avx512 = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512VL) &&
                      CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);
#elif defined(__x86_64__)
    // The system keeps the SSE and AVX registers when XCR0 has bits 1 and 2, and the AVX-512
    // ones (the mask registers and both halves of the 32 vector registers) with bits 5 to 7 too.
    constexpr unsigned long long SSE_AND_AVX_STATE = 0x6;
    constexpr unsigned long long AVX512_STATE = 0xE6;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0)
        return features;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    unsigned long long enabled = static_cast<unsigned long long>(high) << 32 | low;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return features;
    features.avx2 = (enabled & SSE_AND_AVX_STATE) == SSE_AND_AVX_STATE && (b & bit_AVX2) != 0;
    // The AVX-512 kernel is built with BMI1 and BMI2 for its bit arithmetic, which every
    // processor with AVX-512 has; the check keeps it honest.
    features.avx512 = (enabled & AVX512_STATE) == AVX512_STATE && (b & bit_AVX512BW) != 0 && (b & bit_AVX512VL) != 0 &&
                      (b & bit_AVX512F) != 0 && (c & bit_AVX512VBMI2) != 0 && (b & bit_BMI) != 0 && (b & bit_BMI2) != 0;
#endif
    return features;
}
#endif

// Gives the path every processor of this build's kind has.
constexpr scan_path baseline_path() {
#if defined(QUORBE_HAVE_SSE2_KERNEL)
    return scan_path::sse2;
#elif defined(QUORBE_HAVE_NEON_KERNEL)
    return scan_path::neon;
#else
    return scan_path::portable;
#endif
}

// The kernel chosen, once, on the first scan or by use_scan_path.
void (*chosen_kernel)(scan_span&) = nullptr;

// Gives the kernel of a path.
void (*kernel_of(scan_path path))(scan_span&) {
    switch (path) {
#if defined(QUORBE_HAVE_AVX2_KERNEL)
    case scan_path::avx2: return scan_text_avx2;
    case scan_path::avx512: return scan_text_avx512;
#endif
#if defined(QUORBE_HAVE_SSE2_KERNEL)
    case scan_path::sse2: return scan_text_sse2;
#endif
#if defined(QUORBE_HAVE_NEON_KERNEL)
    case scan_path::neon: return scan_text_neon;
#endif
    default: return scan_text_portable;
    }
}

// Gives the best path this processor can take.
scan_path best_path() {
    for (scan_path path : {scan_path::avx512, scan_path::avx2, scan_path::sse2, scan_path::neon})
        if (scan_path_available(path))
            return path;
    return scan_path::portable;
}

}  // namespace

bool scan_path_available(scan_path path) {
    switch (path) {
    case scan_path::avx2:
#if defined(QUORBE_HAVE_AVX2_KERNEL)
        return processor().avx2;
#else
        return false;
#endif
    case scan_path::avx512:
#if defined(QUORBE_HAVE_AVX2_KERNEL)
        return processor().avx512;
#else
        return false;
#endif
    case scan_path::sse2:
#if defined(QUORBE_HAVE_SSE2_KERNEL)
        return true;
#else
        return false;
#endif
    case scan_path::neon:
#if defined(QUORBE_HAVE_NEON_KERNEL)
        return true;
#else
        return false;
#endif
    case scan_path::portable: return true;
    }
    return false;
}

void use_scan_path(scan_path path) {
    chosen_kernel = kernel_of(path);
}

scan_path latest_scan_path() {
    return path_of_latest_scan;
}

const char* scan_path_name(scan_path path) {
    switch (path) {
    case scan_path::avx2: return "avx2";
    case scan_path::avx512: return "avx512";
    case scan_path::neon: return "neon";
    case scan_path::sse2: return "sse2";
    case scan_path::portable: return "portable";
    }
    return "portable";
}

void scan_text(scan_span& span) {
    // The best path is chosen on the first large scan, unless one was asked for.
    if (chosen_kernel == nullptr) {
        if (span.in_end - span.in < LARGE_SCAN) {
            kernel_of(baseline_path())(span);
            return;
        }
        use_scan_path(best_path());
    }
    chosen_kernel(span);
}
