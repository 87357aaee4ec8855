// SplitArguments on arbitrary command lines.
//
// The line is copied into a block that ends right after its terminator, so
// AddressSanitizer reports any read past it. The character steps check
// that they are never called at the terminator. For single-byte lines, the
// arguments joined again, each in quotes, must split back to the same list.
//
// Input: one byte choosing the step (bit 0: single- or double-byte), then
// the line; it ends at its first zero byte, as a C string does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "split_arguments.h"

namespace {

using fuzz::Finding;

const char* CheckedNextByte(const char* position) {
    if (*position == '\0') {
        Finding("the character step was called at the terminator");
    }
    return NextByte(position);
}

// Like CharNextA under a double-byte code page: a lead byte takes the byte
// after it along, unless that byte is the terminator.
const char* CheckedNextDoubleByte(const char* position) {
    if (*position == '\0') {
        Finding("the character step was called at the terminator");
    }
    const auto byte = static_cast<unsigned char>(*position);
    const bool leadByte = byte >= 0x81 && byte <= 0xFE;
    return leadByte && position[1] != '\0' ? position + 2 : position + 1;
}

// A heap copy of `line` that ends with its terminator.
std::unique_ptr<char[]> ExactCopy(const std::string& line) {
    auto copy = std::make_unique<char[]>(line.size() + 1);
    std::copy(line.begin(), line.end(), copy.get());
    copy[line.size()] = '\0';
    return copy;
}

SplitCommandLine Split(const std::string& line, NextCharacterStep step) {
    const std::unique_ptr<char[]> copy = ExactCopy(line);
    return SplitArguments(copy.get(), step);
}

std::string Quoted(const std::string& argument) {
    return '"' + argument + '"';
}

void CheckRejoinedLine(const SplitCommandLine& split) {
    std::string rejoined = Quoted(split.programPath);
    for (const std::string& argument : split.arguments) {
        if (argument.empty() || argument.find('"') != std::string::npos) {
            Finding("an argument is empty or holds a quote");
        }
        rejoined += ' ' + Quoted(argument);
    }
    const SplitCommandLine again = Split(rejoined, CheckedNextByte);
    if (again.programPath != split.programPath || again.arguments != split.arguments) {
        Finding("the arguments joined in quotes split to another list");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return -1;
    }
    const bool doubleByte = (data[0] & 1U) != 0;
    const std::string line(data + 1, std::find(data + 1, data + size, 0));

    if (doubleByte) {
        // A lead byte may swallow a closing quote, so a rejoined line need
        // not split the same way: only the reads are checked.
        static_cast<void>(Split(line, CheckedNextDoubleByte));
    } else {
        CheckRejoinedLine(Split(line, CheckedNextByte));
    }
    return 0;
}
