// What the fault cases share: the native runner with both captions, the
// texts the programs show, and checks that count the bytes a run damaged.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "program_runner.h"
#include "program_texts.h"
#include "swf_fixtures.h"

namespace e2e::faults {

inline ProgramRunner& Runner() {
    static const std::unique_ptr<ProgramRunner> runner =
        MakeRunner({kCompressorCaption, kDecompressorCaption});
    return *runner;
}

inline const std::string& CaptionOf(Program program) {
    return program == Program::Compressor ? kCompressorCaption : kDecompressorCaption;
}

// How many bytes of `expected` are not at their place in `actual`: those
// changed, and those missing from its end.
inline std::size_t BytesLost(const fixtures::Bytes& actual, const fixtures::Bytes& expected) {
    std::size_t lost = 0;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        lost += index >= actual.size() || actual[index] != expected[index] ? 1U : 0U;
    }
    return lost;
}

// Checks that a run converted silently (no `expectedMessage`) or showed
// exactly that one warning, and ended with the matching exit status.
inline testing::AssertionResult RanAsExpected(const RunResult& result, Program program,
                                              const std::optional<std::string>& expectedMessage) {
    if (!result.problems.empty()) {
        auto failure = testing::AssertionFailure();
        for (const std::string& problem : result.problems) {
            failure << problem << "; ";
        }
        return failure;
    }
    std::vector<Message> expected;
    if (expectedMessage) {
        expected.push_back(Runner().AsObserved({CaptionOf(program), *expectedMessage, false}));
    }
    const int status =
        Runner().ExitStatusFor(expectedMessage ? Outcome::FailureReported : Outcome::Converted);
    if (result.messages == expected && result.exitStatus == status) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure() << "exit status " << result.exitStatus << ", "
                                               << result.messages.size() << " message(s):";
    for (const Message& message : result.messages) {
        failure << " \"" << Escaped(message.text) << "\"";
    }
    return failure << "; expected "
                   << (expectedMessage ? "\"" + Escaped(*expectedMessage) + "\"" : "no message");
}

// Checks that `actual` holds `expected`, naming the bytes lost otherwise.
inline testing::AssertionResult HoldsBytes(const fixtures::Bytes& actual,
                                           const fixtures::Bytes& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "the file has " << actual.size() << " bytes, " << expected.size() << " expected; "
           << BytesLost(actual, expected) << " bytes lost";
}

}  // namespace e2e::faults
