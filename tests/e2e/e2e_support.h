// What the end-to-end tests share: the runner of this build, the messages
// the programs show (from the one record of their texts), and checks of a
// run and of the bytes it left.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ios>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "program_facts.h"
#include "program_runner.h"
#include "swf_fixtures.h"

namespace e2e {

// Thrown by a case's preparation that this system cannot make (an owner
// that only root may give, an attribute the file system lacks); the case is
// then skipped with the reason.
struct CannotPrepare : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sets or clears the immutable attribute (chattr +i) of a file or folder:
// even the superuser can then neither write nor truncate the file, nor
// create anything in the folder, while reading still works.
inline void SetImmutable(const std::filesystem::path& path, bool immutable) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    int flags = 0;
    bool changed = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (changed) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        changed = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int error = errno;
    ::close(descriptor);
    if (!changed) {
        throw CannotPrepare("the immutable attribute cannot be " +
                            std::string(immutable ? "set" : "cleared") +
                            " here: " + std::strerror(error));
    }
}

using programs::FactsOf;

inline ProgramRunner& Runner() {
    static const std::unique_ptr<ProgramRunner> runner =
        MakeRunner({programs::Compressor().caption, programs::Decompressor().caption});
    return *runner;
}

inline Message Warning(Program program, const std::string& text) {
    return {FactsOf(program).caption, text, false};
}

// `text` as the build under test shows a failure with a system cause: the
// native programs follow it with ": " and the cause, the Windows programs
// tell no cause.
inline std::string WithCause(const std::string& text, const std::string& cause) {
    return BuildUnderTest() == Build::Native ? text + ": " + cause : text;
}

// The native programs' notice on a movie in the form they make already.
inline Message AlreadyConverted(Program program, const std::string& path) {
    return {FactsOf(program).caption, FactsOf(program).alreadyConvertedNotice + path, std::nullopt};
}

// What the build under test shows for a movie in the form the program
// makes: the native programs leave it with a notice, the Windows programs
// refuse it with the signature message.
inline Message OnConvertedAlready(Program program, const std::string& path) {
    return BuildUnderTest() == Build::Native
               ? AlreadyConverted(program, path)
               : Warning(program, FactsOf(program).signatureMessage + path);
}

// The native programs' line on a file done (-v).
// `compresses` where the program does the other direction's work (-d, -z).
inline Message SizesReport(Program program, const std::string& name, std::uint64_t sizeBefore,
                           std::uint64_t sizeAfter, std::optional<bool> compresses = std::nullopt) {
    return {FactsOf(program).caption,
            programs::VerboseText(name, sizeBefore, sizeAfter,
                                  compresses.value_or(program == Program::Compressor)),
            std::nullopt};
}

// The native programs' last line with -v after several files: how many
// were converted, left and failed, and the bytes of those not failed.
struct RunCounts {
    int converted = 0;
    int left = 0;
    int failed = 0;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};
inline Message SummaryReport(Program program, const RunCounts& counts) {
    const int files = counts.converted + counts.left + counts.failed;
    return {FactsOf(program).caption,
            std::to_string(files) + " files: " + std::to_string(counts.converted) + " converted, " +
                std::to_string(counts.left) + " left as they were, " +
                std::to_string(counts.failed) + " failed; " + std::to_string(counts.before) +
                " -> " + std::to_string(counts.after) + " bytes",
            std::nullopt};
}
// The same after -t: how many were whole and how many failed.
inline Message CheckSummaryReport(Program program, int whole, int failed) {
    return {FactsOf(program).caption,
            std::to_string(whole + failed) + " files: " + std::to_string(whole) + " whole, " +
                std::to_string(failed) + " failed",
            std::nullopt};
}

// The native programs' -v line after the sizes, on what the movie holds.
inline Message NoteReport(Program program, const std::string& name, const std::string& note) {
    return {FactsOf(program).caption, programs::NoteText(name, note), std::nullopt};
}

// The native brelko's notice on a movie too old for the form it makes.
inline Message LeftAsOld(int version, const std::string& olderThan, const std::string& path) {
    return {programs::Compressor().caption, programs::LeftAsOldText(version, olderThan, path),
            std::nullopt};
}

// What the build under test shows when it is given no file: the Windows
// programs their usage box, the native ones a short usage on stderr.
inline Message Usage(Program program) {
    const programs::ProgramFacts& facts = FactsOf(program);
    return {facts.caption,
            BuildUnderTest() == Build::Windows ? facts.usageText : programs::NativeUsageText(facts),
            true};
}

// The native programs' usage error for an unknown option.
inline Message UnknownOption(Program program, const std::string& option) {
    return {FactsOf(program).caption, programs::UnknownOptionText(FactsOf(program), option), true};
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

// What standard output is to hold: exactly `text`, or, for a text that the
// tests do not restate whole, text that begins with `text` and holds each
// of `mentions`.
struct ExpectedOutput {
    std::string text;
    bool beginningOnly = false;
    std::vector<std::string> mentions = {};
};

inline ExpectedOutput OutputOf(const fixtures::Bytes& bytes) {
    return {std::string(bytes.begin(), bytes.end())};
}

// What a run is to show and write, and how it is to end.
struct Expected {
    std::vector<Message> messages;  // in order, as the programs compose them
    Outcome outcome = Outcome::Converted;
    ExpectedOutput output = {};
    // The signal that is to end the program; it then has no exit status.
    std::optional<int> endingSignal = std::nullopt;
};

// The outcome that a run showing `messages` ends with: a usage error when
// one of them is a usage text, a failure when one is a warning.
inline Outcome OutcomeOf(const std::vector<Message>& messages) {
    const auto any = [&messages](bool usage) {
        return std::any_of(messages.begin(), messages.end(),
                           [usage](const Message& message) { return message.usage == usage; });
    };
    return any(true)    ? Outcome::UsageShown
           : any(false) ? Outcome::FailureReported
                        : Outcome::Converted;
}

// Why `output` is not what `expected` describes, or nothing when it is.
inline std::optional<std::string> OutputMismatch(const std::string& output,
                                                 const ExpectedOutput& expected) {
    constexpr std::size_t kShownWhole = 300;
    const auto shown = [](const std::string& text) {
        return text.size() <= kShownWhole ? "\"" + Escaped(text) + "\""
                                          : std::to_string(text.size()) + " bytes";
    };
    const bool begins = output.compare(0, expected.text.size(), expected.text) == 0;
    if (expected.beginningOnly ? !begins : output != expected.text) {
        const auto difference =
            std::mismatch(output.begin(), output.end(), expected.text.begin(), expected.text.end());
        return "stdout holds " + shown(output) + ", " +
               (expected.beginningOnly ? "expected to begin with " : "expected ") +
               shown(expected.text) + "; they first differ at offset " +
               std::to_string(difference.first - output.begin());
    }
    for (const std::string& mention : expected.mentions) {
        if (output.find(mention) == std::string::npos) {
            return "stdout does not mention \"" + mention + "\": " + shown(output);
        }
    }
    return std::nullopt;
}

// Checks that a run showed exactly the messages expected, in order, wrote
// what was expected to stdout, and ended as expected.
inline testing::AssertionResult RanAsExpected(const RunResult& result, const Expected& expected) {
    auto failure = testing::AssertionFailure();
    bool failed = !result.problems.empty();
    for (const std::string& problem : result.problems) {
        failure << problem << "; ";
    }
    if (const std::optional<std::string> mismatch =
            OutputMismatch(result.output, expected.output)) {
        failed = true;
        failure << *mismatch << "; ";
    }
    if (result.endingSignal != expected.endingSignal) {
        failed = true;
        failure << (result.endingSignal
                        ? "ended by SIG" + std::string(sigabbrev_np(*result.endingSignal))
                        : "not ended by a signal")
                << (expected.endingSignal
                        ? " (SIG" + std::string(sigabbrev_np(*expected.endingSignal)) + " expected)"
                        : "")
                << "; ";
    }
    std::vector<Message> observable;
    std::transform(expected.messages.begin(), expected.messages.end(),
                   std::back_inserter(observable),
                   [](const Message& message) { return Runner().AsObserved(message); });
    const int status = expected.endingSignal ? -1 : Runner().ExitStatusFor(expected.outcome);
    if (!failed && result.messages == observable && result.exitStatus == status) {
        return testing::AssertionSuccess();
    }
    failure << "exit status " << result.exitStatus << " (" << status << " expected), "
            << result.messages.size() << " message(s):";
    for (const Message& message : result.messages) {
        failure << " " << testing::PrintToString(message);
    }
    failure << "; expected " << observable.size() << ":";
    for (const Message& message : observable) {
        failure << " " << testing::PrintToString(message);
    }
    return failure;
}

// Checks that a run showed exactly `expected` (none, or one message), with
// the exit status that follows from it: converted when there is none, usage
// shown for the usage text, failure reported for a warning; and wrote
// nothing to stdout.
inline testing::AssertionResult RanAsExpected(const RunResult& result,
                                              const std::optional<Message>& expected) {
    std::vector<Message> messages;
    if (expected) {
        messages.push_back(*expected);
    }
    const Outcome outcome = OutcomeOf(messages);
    return RanAsExpected(result, Expected{std::move(messages), outcome});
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

// What a run may change of a file beside its bytes: the file itself (its
// device and inode), its mode and its modification time.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    mode_t mode;
    fixtures::ModificationTime modified;
};

inline FileIdentity IdentityOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return {status.st_dev, status.st_ino, status.st_mode, fixtures::ModificationTimeOf(path)};
}

// What a run leaves of a file.
enum class Left {
    AsItWas,    // the same file, with its bytes, mode and time
    Replaced,   // the converted movie in a new file under its name, with its mode
    Rewritten,  // the converted movie written into the same file
};

// What the build under test leaves of a movie it converts: both builds give
// a new file the movie's name, where nothing keeps them from it.
inline Left ConvertedHere() {
    return Left::Replaced;
}

// The permission bits that Wine gives a file that a Windows program creates:
// those of a new file under the umask. The Windows programs cannot give the
// new movie the old one's (Wine's ReplaceFileA keeps the replacement's).
inline mode_t WineNewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666U & ~mask;
}

// The mode that a file of mode `before` is to have after the run left it as
// `left` says: its own, but for a movie that the Windows programs replaced.
inline mode_t ModeAfter(mode_t before, Left left) {
    return left == Left::Replaced && BuildUnderTest() == Build::Windows
               ? (before & S_IFMT) | WineNewFileMode()
               : before;
}

// Checks that a run left a file, `before` it and `after`, as `left` says:
// Checks that a run left a file, `before` it and `after`, as `left` says:
// on the same device with the mode it is to have, a new file only when
// replaced, and a new time only when converted by the Windows programs (the
// native ones keep a movie's times).
inline testing::AssertionResult IdentityAsExpected(const FileIdentity& before,
                                                   const FileIdentity& after, Left left) {
    auto failure = testing::AssertionFailure();
    bool failed = false;
    if (after.device != before.device) {
        failed = true;
        failure << "the file moved to another device; ";
    }
    const bool replaced = left == Left::Replaced;
    const bool converted = left != Left::AsItWas;
    const bool datedAnew = converted && BuildUnderTest() == Build::Windows;
    if ((after.inode != before.inode) != replaced) {
        failed = true;
        failure << (replaced ? "the file was rewritten in place" : "the file was replaced") << "; ";
    }
    const mode_t expectedMode = ModeAfter(before.mode, left);
    if (after.mode != expectedMode) {
        failed = true;
        const auto octal = [](mode_t mode) {
            std::ostringstream text;
            text << std::oct << mode;
            return text.str();
        };
        failure << "mode " << octal(after.mode) << " (" << octal(before.mode) << " before, "
                << octal(expectedMode) << " expected); ";
    }
    if ((after.modified == before.modified) == datedAnew) {
        failed = true;
        failure << "modification time " << after.modified.seconds << "."
                << after.modified.nanoseconds << (datedAnew ? " kept" : " changed") << "; ";
    }
    return failed ? failure : testing::AssertionSuccess();
}

}  // namespace e2e
