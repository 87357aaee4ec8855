// Where the codecs tell how far they are: the conversion's events
// (conversion_events.h), which the native programs show on a terminal.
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

// Tells `sink`, where there is one.
inline void ReportProgress(ProgressSink* sink, std::uint64_t fed, std::uint64_t total) {
    if (sink != nullptr) {
        sink->Fed(fed, total);
    }
}
