// The loop that every body transform that may grow its output runs around
// its codec. The input goes in `step` bytes at a time: the next piece as
// soon as one is used up, and always before the output grows, so that a
// block of the right size never grows, even when the stream's end is in
// the next piece. Each step is reported to `progress` (progress.h). When the output is
// full, `grow` gives the new size of the block, or throws when it may grow
// no further. The codec's own results decide the rest: a step says whether
// the stream has ended, and throws the codec's failure.
//
// A Codec has AvailableIn(), GiveInput(data, size), AvailableOut(),
// GiveOutput(data, size), TotalOut() and Step(last), which works on what
// it was given (finishing the stream once `last` says that all the input
// is in) and returns true at the stream's end.
#pragma once

#include <algorithm>
#include <cstdint>

#include "memory_block.h"
#include "progress.h"

// What a run of a codec made, and how much of its input the stream took:
// a decoder's stream may end before its input does.
struct CodecTotals {
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
};

// Runs `codec` over `inputLength` bytes of `input` until the stream ends,
// writing into `output` from `outputStart` on.
template <typename Codec, typename Grow>
CodecTotals RunCodec(Codec& codec, const std::uint8_t* input, std::uint64_t inputLength,
                     std::uint64_t step, MemoryBlock& output, std::uint64_t outputStart,
                     ProgressSink* progress, Grow grow) {
    std::uint64_t fed = 0;
    codec.GiveOutput(output.Data() + outputStart, output.Size() - outputStart);
    for (;;) {
        if (codec.AvailableIn() == 0 && fed < inputLength) {
            const std::uint64_t piece = std::min(step, inputLength - fed);
            codec.GiveInput(input + fed, piece);
            fed += piece;
        }
        if (codec.Step(fed == inputLength)) {
            return {codec.TotalOut(), fed - codec.AvailableIn()};
        }
        ReportProgress(progress, fed - codec.AvailableIn(), inputLength);
        if (codec.AvailableOut() > 0 || (codec.AvailableIn() == 0 && fed < inputLength)) {
            continue;
        }
        const std::uint64_t written = outputStart + codec.TotalOut();
        output.Resize(grow(static_cast<std::uint64_t>(output.Size())));
        codec.GiveOutput(output.Data() + written, output.Size() - written);
    }
}
