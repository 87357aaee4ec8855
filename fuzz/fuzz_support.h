// Helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Reports a broken property and stops, so that libFuzzer keeps the input.
[[noreturn]] inline void Finding(const char* what) {
    static_cast<void>(std::fputs(what, stderr));
    static_cast<void>(std::fputc('\n', stderr));
    std::abort();
}

// Size hints above this are folded below it. A hint only sizes the first
// output block, yet under AddressSanitizer every block costs shadow memory
// to match: a hint near 2^31 costs about half a second per input, which
// would stall the search. The end-to-end boundary cases run the largest
// hints for real.
inline constexpr std::int32_t kLargestHint = 1 << 24;

inline std::int32_t FoldedHint(std::int32_t hint) {
    return hint > kLargestHint ? hint % (kLargestHint + 1) : hint;
}

}  // namespace fuzz
