#include "split_arguments.h"

namespace {

constexpr char kQuote = '"';

bool IsEndOfLine(const char* position) {
    return *position == '\0';
}

bool IsSeparator(const char* position) {
    const auto byte = static_cast<unsigned char>(*position);
    return byte >= 0x01 && byte <= 0x20;
}

// Skips what may stand between two arguments: separators and "" pairs.
const char* SkipToArgument(const char* position, NextCharacterStep nextCharacter) {
    for (;;) {
        if (IsSeparator(position)) {
            position = nextCharacter(position);
        } else if (position[0] == kQuote && position[1] == kQuote) {
            position += 2;
        } else {
            return position;
        }
    }
}

// Appends the character at `position` (one or more bytes) to `argument` and
// returns the position after it.
const char* TakeCharacter(const char* position, NextCharacterStep nextCharacter,
                          std::string& argument) {
    const char* next = nextCharacter(position);
    argument.append(position, next);
    return next;
}

// Reads one argument starting at `position` and returns the position after it.
const char* ReadArgument(const char* position, NextCharacterStep nextCharacter,
                         std::string& argument) {
    while (!IsEndOfLine(position) && !IsSeparator(position)) {
        if (*position != kQuote) {
            position = TakeCharacter(position, nextCharacter, argument);
            continue;
        }
        ++position;  // the opening quote
        while (!IsEndOfLine(position) && *position != kQuote) {
            position = TakeCharacter(position, nextCharacter, argument);
        }
        if (*position == kQuote) {
            ++position;  // the closing quote
        }
    }
    return position;
}

}  // namespace

const char* NextByte(const char* position) {
    return position + 1;
}

SplitCommandLine SplitArguments(const char* commandLine, NextCharacterStep nextCharacter) {
    SplitCommandLine result;
    const char* position = SkipToArgument(commandLine, nextCharacter);
    position = ReadArgument(position, nextCharacter, result.programPath);
    for (;;) {
        position = SkipToArgument(position, nextCharacter);
        std::string argument;
        position = ReadArgument(position, nextCharacter, argument);
        if (argument.empty()) {
            return result;
        }
        result.arguments.push_back(std::move(argument));
    }
}
