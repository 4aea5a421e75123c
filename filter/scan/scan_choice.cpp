// The choice of scan kernel from what the processor has, and the scan that runs it.
#include "kernels.h"

#include <initializer_list>

scan_path path_of_latest_scan = scan_path::portable;

namespace {

// The kernel chosen, once, on the first scan or by use_scan_path.
void (*chosen_kernel)(scan_span&) = nullptr;
scan_path chosen_path = scan_path::portable;

// Gives the kernel of a path.
void (*kernel_of(scan_path path))(scan_span&) {
    switch (path) {
#if defined(QUORBE_HAVE_AVX2_KERNEL)
    case scan_path::avx2: return scan_text_avx2;
#endif
#if defined(QUORBE_HAVE_SSE2_KERNEL)
    case scan_path::sse2: return scan_text_sse2;
#endif
    default: return scan_text_portable;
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
#if defined(QUORBE_HAVE_SSE2_KERNEL)
        return true;
#else
        return false;
#endif
    case scan_path::portable: return true;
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
