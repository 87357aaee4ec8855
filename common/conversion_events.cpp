/*
 * Builds one message string from a failure record.
 */
#include "conversion_events.h"

std::string FailureText(const FailureReport& failure) {
    // Returns before name and cause are read, even when set.
    if (failure.wantOfMemory) {
        return failure.prefix;
    }
    std::string text = failure.prefix + failure.name;
    if (!failure.cause.empty()) {
        text += ": " + failure.cause;
    }
    return text;
}
