// The fresh memory of a conversion, and nothing else: takes a block of the
// file's size and one of the converted body's size from the native
// programs' storage, used as the programs use them, writes every byte of
// each once and exits. Started as a whole process, like the programs, it
// shows what holding the file and its converted body costs on this machine
// before any reading, converting or writing, to be set beside a tool that
// streams through small buffers.
//
// usage: brelko_fresh_memory FILE_BYTES BODY_BYTES filled|partial
//   filled   the body's size is known, as unbrelko's is from the length field,
//            and the storage is told what the two will hold
//   partial  the body is written a stretch at a time into room for the
//            worst case, as brelko writes its stream

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "posix_memory.h"

namespace {

// brelko's room for the worst case and the stretches it hands to deflate.
constexpr std::size_t kWriteAhead = std::size_t{512} << 10U;

std::size_t WorstCase(std::size_t fileBytes) {
    return fileBytes + fileBytes / 10 + 12;
}

void WriteFilled(std::size_t bytes) {
    MemoryBlock block = MemoryBlock::Allocate(bytes, BlockUse::Filled);
    std::memset(block.Data(), 0x5A, bytes);
}

void WritePartial(std::size_t fileBytes, std::size_t bytes) {
    MemoryBlock block = MemoryBlock::Allocate(WorstCase(fileBytes), BlockUse::Partial);
    for (std::size_t offset = 0; offset < bytes; offset += kWriteAhead) {
        const std::size_t stretch = std::min(kWriteAhead, bytes - offset);
        block.PrepareForWriting(offset, stretch);
        std::memset(block.Data() + offset, 0x5A, stretch);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: brelko_fresh_memory FILE_BYTES BODY_BYTES filled|partial\n", stderr);
        return 2;
    }
    const std::size_t fileBytes = std::strtoull(argv[1], nullptr, 10);
    const std::size_t bodyBytes = std::strtoull(argv[2], nullptr, 10);
    const std::string_view use = argv[3];
    UseNativeMemory();
    if (use == "filled") {
        // As unbrelko's driver does: the body's size is known before the file is read.
        BlockStorage::Current().Expect(fileBytes + bodyBytes);
    }
    MemoryBlock file = MemoryBlock::Allocate(fileBytes, BlockUse::Filled);
    std::memset(file.Data(), 0xA5, fileBytes);
    if (use == "filled") {
        WriteFilled(bodyBytes);
    } else {
        WritePartial(fileBytes, bodyBytes);
    }
    return 0;
}
