// The scan kernels, one file each, and what the choice of kernel needs to know of them.
#ifndef QUORBE_FILTER_SCAN_KERNELS_H
#define QUORBE_FILTER_SCAN_KERNELS_H

#include "text_scan.h"

// The SSE2 kernel is built wherever the processor is an x86-64, which always has SSE2.
#if defined(__x86_64__) || defined(_M_X64)
#define QUORBE_HAVE_SSE2_KERNEL 1
#endif

// The NEON kernel is built wherever the processor is an aarch64, which always has NEON.
#if defined(__aarch64__)
#define QUORBE_HAVE_NEON_KERNEL 1
#endif

// Converts as scan_text does, marking chunks a word at a time.
void scan_text_portable(scan_span& span);

#if defined(QUORBE_HAVE_SSE2_KERNEL)
// Converts as scan_text does, marking chunks sixteen bytes at a time.
void scan_text_sse2(scan_span& span);
#endif

#if defined(QUORBE_HAVE_NEON_KERNEL)
// Converts as scan_text does, marking chunks sixteen bytes at a time with NEON.
void scan_text_neon(scan_span& span);
#endif

#if defined(QUORBE_HAVE_AVX2_KERNEL)
// Converts as scan_text does, marking chunks thirty-two bytes at a time; only for processors
// that have AVX2.
void scan_text_avx2(scan_span& span);

// Converts as scan_text does, marking a chunk with one load; only for processors that have
// AVX-512 BW, VL and VBMI2.
void scan_text_avx512(scan_span& span);
#endif

#endif
