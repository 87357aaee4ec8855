#include "progress.h"

namespace {

// One conversion runs at a time, on the one thread.
ProgressSink* currentSink = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

void SetProgressSink(ProgressSink* sink) {
    currentSink = sink;
}

void ReportProgress(std::uint64_t fed, std::uint64_t total) {
    if (currentSink != nullptr) {
        currentSink->Fed(fed, total);
    }
}
