// The scan paths that the processor running the tests can take, for tests to try each in turn.
#ifndef QUORBE_TESTS_SCAN_PATHS_H
#define QUORBE_TESTS_SCAN_PATHS_H

#include <vector>

#include "filter/scan/text_scan.h"

// Every scan path there is, the portable one first.
const std::vector<scan_path> ALL_SCAN_PATHS = {scan_path::portable, scan_path::sse2, scan_path::avx2, scan_path::avx512,
                                               scan_path::neon};

// Gives every path this build and processor can take, the portable one first.
inline std::vector<scan_path> available_scan_paths() {
    std::vector<scan_path> paths;
    for (scan_path path : ALL_SCAN_PATHS)
        if (scan_path_available(path))
            paths.push_back(path);
    return paths;
}

#endif
