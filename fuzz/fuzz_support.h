// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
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
// output block, and a block larger than the sanitizer's pooled sizes (128
// KiB) gets a mapping of its own, mapped and unmapped anew for each input:
// with hints of up to 16 MiB, or even 1 MiB, that took most of the run
// time. Below 64 KiB a hint can still be far too large for a body (of up to
// 8 KiB here) or exactly right. The end-to-end boundary cases run the
// largest hints for real.
inline constexpr std::int32_t kLargestHint = 1 << 16;

inline std::int32_t FoldedHint(std::int32_t hint) {
    return hint > kLargestHint ? hint % (kLargestHint + 1) : hint;
}

// The most output a body of `bodyLength` bytes with `hint` may inflate to
// and still be tried: its first block (the hint, or one growth step without
// one) and 16 growth steps (the body's length rounded up to 256 bytes), as
// the decompressor grows its output. Each growth copies the output so far,
// and under AddressSanitizer the few inputs that grew hundreds of times
// took most of the run time, while those that grow up to 16 times try the
// growth path as well.
inline std::size_t OutputBudget(std::size_t bodyLength, std::int32_t hint) {
    constexpr std::size_t kGrowthSteps = 16;
    const std::size_t growthStep = (bodyLength + 255) / 256 * 256;
    const std::size_t firstBlock = hint > 0 ? static_cast<std::size_t>(hint) : growthStep;
    return firstBlock + kGrowthSteps * growthStep;
}

}  // namespace fuzz
