#include "program_facts.h"

namespace programs {

const ProgramFacts& Compressor() {
    static const ProgramFacts facts{
        .program = Program::Compressor,
        .tag = "Compress",
        .caption = "Tarnwick Brelko 1.0 (zlib 1.1.4)",
        .usageText =
            "Compresses SWF version 6 (and above) files.\r"
            "\r"
            "Supply SWF file as a commandline parameter.\r"
            "You can also drag and drop a SWF file over Brelko.exe\r"
            "\r"
            "https://www.tarnwick.example/brelko\r"
            "\r"
            "Brelko is freeware by Tarnwick. Use it at your own risk.",
        .allocationText = "Cannot allocate memory",
        .signatureMessage = "Uncompressed SWF sign not found: ",
        .versionMessage = "SWF version below 6 does not support compression: ",
        .transformMessage = "Compression error: ",
        .signature = "FWS",
        .convertedSignature = "CWS",
        .foreignSignatures = {"CWS", "fws", "fWS", "FwS", "FWs", "FWT", "ZWS"},
        .source = fixtures::MakeFws,
        .converted = fixtures::MakeCws,
    };
    return facts;
}

const ProgramFacts& Decompressor() {
    static const ProgramFacts facts{
        .program = Program::Decompressor,
        .tag = "Decompress",
        .caption = "Tarnwick Unbrelko 1.0 (zlib 1.1.4)",
        .usageText =
            "Decompresses SWF version 6 (and above) files.\r"
            "\r"
            "Supply SWF file as a commandline parameter.\r"
            "You can also drag and drop a SWF file over Unbrelko.exe\r"
            "\r"
            "https://www.tarnwick.example/unbrelko\r"
            "\r"
            "Unbrelko is freeware by Tarnwick. Use it at your own risk.",
        .allocationText = "Cannot allocate memory!",
        .signatureMessage = "Compressed SWF sign not found: ",
        .versionMessage = "SWF version below 6 cannot be decompressed: ",
        .transformMessage = "Decompression error: ",
        .signature = "CWS",
        .convertedSignature = "FWS",
        .foreignSignatures = {"FWS", "cws", "cWS", "CwS", "CWs", "CWT", "ZWS"},
        .source = fixtures::MakeCws,
        .converted = fixtures::MakeFws,
    };
    return facts;
}

const ProgramFacts& FactsOf(Program program) {
    return program == Program::Compressor ? Compressor() : Decompressor();
}

const std::vector<const ProgramFacts*>& BothPrograms() {
    static const std::vector<const ProgramFacts*> both{&Compressor(), &Decompressor()};
    return both;
}

}  // namespace programs
