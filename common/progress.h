// Where the codecs tell how far they are: the native programs show it on a
// terminal; everywhere else nobody listens.
#pragma once

#include <cstdint>

class ProgressSink {
public:
    ProgressSink() = default;
    ProgressSink(const ProgressSink&) = delete;
    ProgressSink& operator=(const ProgressSink&) = delete;
    ProgressSink(ProgressSink&&) = delete;
    ProgressSink& operator=(ProgressSink&&) = delete;
    virtual ~ProgressSink() = default;

    // `fed` of the body's `total` bytes have been handed to the codec.
    virtual void Fed(std::uint64_t fed, std::uint64_t total) = 0;
};

// How much of the body a codec takes in one step, between two reports.
inline constexpr std::uint64_t kProgressStep = std::uint64_t{256} << 10U;

// The sink the codecs report to; none (nullptr) unless a program set one.
void SetProgressSink(ProgressSink* sink);
void ReportProgress(std::uint64_t fed, std::uint64_t total);
