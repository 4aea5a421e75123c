// Fuzz target: the block filter must give the same bytes as the character loop, whatever the
// text, the buffer sizes and the sizes of the host's reads. QUORBE_SCAN_PATH (portable, sse2 or
// avx2) names the scan path to fuzz; the best one there is when it is not set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/expand_tabs.h"
#include "filter/scan/text_scan.h"
#include "tests/memory_host.h"

namespace {

// The exit status CTest takes for a skipped test: a path this processor cannot take.
constexpr int SKIPPED = 77;

// The first bytes of a fuzz input steer the buffers; the rest is the file.
constexpr size_t STEERING_BYTES = 4;

// A small generator of read and buffer sizes, seeded from the input.
struct sizes {
    uint32_t state;
    uint32_t next(uint32_t limit) {
        state = state * 1664525u + 1013904223u;
        return 1 + (state >> 8) % limit;
    }
};

// Runs filter over text with the buffer and read sizes that sizes gives; gives what it wrote.
std::string run(void (*filter)(text_stream*, text_stream*), const std::string& text, sizes chooser) {
    // Small buffers move the edges often and take the character loop; from the smallest the
    // block scan runs (1,280 bytes), and the full size is the program's own.
    uint32_t kind = chooser.next(4);
    size_t buffer_size = kind == 1 ? STREAM_BUFFER_SIZE : kind == 2 ? chooser.next(300) : 1279 + chooser.next(1500);
    std::vector<size_t> limits;
    for (int i = 0; i < 16; ++i)
        limits.push_back(chooser.next(static_cast<uint32_t>(buffer_size)));
    set_memory_input(text, limits);
    bool closed = false;
    return filter_in_memory(filter, buffer_size, chooser.next(2) == 1 ? buffer_size : STREAM_BUFFER_SIZE, &closed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* wanted = std::getenv("QUORBE_SCAN_PATH");
    if (wanted == nullptr)
        return 0;
    for (scan_path path : {scan_path::portable, scan_path::sse2, scan_path::avx2, scan_path::avx512, scan_path::neon}) {
        if (std::strcmp(wanted, scan_path_name(path)) != 0)
            continue;
        if (!scan_path_available(path)) {
            std::printf("scan path %s is not available here: nothing to fuzz\n", wanted);
            std::exit(SKIPPED);
        }
        use_scan_path(path);
        std::printf("fuzzing the %s scan path\n", wanted);
        return 0;
    }
    std::printf("unknown scan path %s\n", wanted);
    std::exit(1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < STEERING_BYTES)
        return 0;
    uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    std::string text(reinterpret_cast<const char*>(data) + STEERING_BYTES, size - STEERING_BYTES);
    std::string fast = run(expand_tabs, text, sizes{seed});
    std::string plain = run(expand_tabs_by_char, text, sizes{seed ^ 0x9E3779B9u});
    if (fast != plain)
        std::abort();
    return 0;
}
