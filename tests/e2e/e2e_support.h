// What the end-to-end tests share: the runner of this build, the messages
// the programs show (from the one record of their texts), and checks of a
// run and of the bytes it left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "program_facts.h"
#include "program_runner.h"
#include "swf_fixtures.h"

namespace e2e {

using programs::FactsOf;

inline ProgramRunner& Runner() {
    static const std::unique_ptr<ProgramRunner> runner =
        MakeRunner({programs::Compressor().caption, programs::Decompressor().caption});
    return *runner;
}

inline Message Warning(Program program, const std::string& text) {
    return {FactsOf(program).caption, text, false};
}

inline Message Usage(Program program) {
    return {FactsOf(program).caption, FactsOf(program).usageText, true};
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

// Checks that a run showed exactly `expected` (none, or one message), with
// the exit status that follows from it: converted when there is none, usage
// shown for the usage text, failure reported for a warning.
inline testing::AssertionResult RanAsExpected(const RunResult& result,
                                              const std::optional<Message>& expected) {
    auto failure = testing::AssertionFailure();
    for (const std::string& problem : result.problems) {
        failure << problem << "; ";
    }
    std::vector<Message> observable;
    if (expected) {
        observable.push_back(Runner().AsObserved(*expected));
    }
    const Outcome outcome = !expected          ? Outcome::Converted
                            : *expected->usage ? Outcome::UsageShown
                                               : Outcome::FailureReported;
    const int status = Runner().ExitStatusFor(outcome);
    if (result.problems.empty() && result.messages == observable && result.exitStatus == status) {
        return testing::AssertionSuccess();
    }
    failure << "exit status " << result.exitStatus << " (" << status << " expected), "
            << result.messages.size() << " message(s):";
    for (const Message& message : result.messages) {
        failure << " " << testing::PrintToString(message);
    }
    return failure << "; expected "
                   << (expected ? testing::PrintToString(observable.front()) : "no message");
}

// The same for a run that converts silently, or shows one warning with
// `warning` as its text.
inline testing::AssertionResult RanAsExpected(const RunResult& result, Program program,
                                              const std::optional<std::string>& warning) {
    return RanAsExpected(result,
                         warning ? std::optional(Warning(program, *warning)) : std::nullopt);
}

// Checks that `actual` holds `expected`, naming the bytes lost otherwise.
inline testing::AssertionResult HoldsBytes(const fixtures::Bytes& actual,
                                           const fixtures::Bytes& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto difference =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure()
           << "the file has " << actual.size() << " bytes, " << expected.size()
           << " expected; they first differ at offset " << (difference.first - actual.begin())
           << "; " << BytesLost(actual, expected) << " bytes lost";
}

}  // namespace e2e
