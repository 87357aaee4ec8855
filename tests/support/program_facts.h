// What a user of each program sees and what each program converts, written
// out once here for every test layer (unit, end-to-end, fuzzing) rather
// than taken from the code under test.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "swf_fixtures.h"

namespace programs {

enum class Program { Compressor, Decompressor };

struct ProgramFacts {
    Program program;
    std::string tag;  // "Compress" or "Decompress": names test cases
    std::string caption;
    // Lines joined by a lone carriage return, as the programs compose it.
    std::string usageText;
    // Shown alone; each of the messages below is followed by the path.
    std::string allocationText;
    std::string signatureMessage;
    std::string versionMessage;
    std::string transformMessage;
    std::string signature;           // of the files the program converts
    std::string convertedSignature;  // of the files it makes
    // Signatures it refuses: the other form and near misses of its own.
    std::vector<std::string> foreignSignatures;
    // A file it converts, and that file converted, for `body` and `version`.
    fixtures::Bytes (*source)(const fixtures::Bytes& body, std::uint8_t version);
    fixtures::Bytes (*converted)(const fixtures::Bytes& body, std::uint8_t version);
};

// The messages both programs share; each is followed by the path.
inline const std::string kFileDoesNotExist = "File does not exist: ";
inline const std::string kFileReadError = "File read error: ";
inline const std::string kFileWriteError = "File write error: ";

const ProgramFacts& Compressor();
const ProgramFacts& Decompressor();
const ProgramFacts& FactsOf(Program program);

// Both programs, the compressor first.
const std::vector<const ProgramFacts*>& BothPrograms();

// Test listings name a program's record by its tag.
inline void PrintTo(const ProgramFacts* facts, std::ostream* stream) {
    *stream << facts->tag;
}

}  // namespace programs
