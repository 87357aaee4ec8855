// The floor of a conversion, measured in two parts that add up to it.
//
//   brelko_bench_floor codec FILE
//       The program's own body transform (brelko's or unbrelko's, as FILE's
//       signature asks) alone on FILE's body, writing into memory already
//       touched. Prints the transform's seconds.
//   brelko_bench_floor rest BYTES PROGRAM ARGUMENT...
//       PROGRAM (brelko or unbrelko) run on ARGUMENTs through its own entry,
//       driver and POSIX layer, with a transform that only takes a block of
//       BYTES (the converted body's size) from the platform's memory and
//       fills it: everything a conversion does but the codec.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "brelko.h"
#include "native_program.h"
#include "swf_header.h"
#include "unbrelko.h"

namespace {

constexpr std::uint8_t kFiller = 0x5A;

// One arena, written through before the clock starts, that serves the
// transform's output block however it is sized and resized.
class TouchedMemory final : public MemorySource {
public:
    explicit TouchedMemory(std::size_t size)
        : arena_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {
        std::memset(arena_.get(), kFiller, size);
    }

    void* Resize(void* block, std::size_t /*oldSize*/, std::size_t newSize) noexcept override {
        if (newSize > size_ || (block == nullptr && handedOut_)) {
            return nullptr;
        }
        handedOut_ = true;
        return arena_.get();
    }

    void Release(void* /*block*/, std::size_t /*size*/) noexcept override { handedOut_ = false; }

private:
    std::unique_ptr<std::uint8_t[]> arena_;
    std::size_t size_;
    bool handedOut_ = false;
};

std::array<const ProgramDefinition*, 2> Programs() {
    return {&brelko::Program(), &unbrelko::Program()};
}

const ProgramDefinition* ProgramNamed(std::string_view name) {
    const auto programs = Programs();
    const auto* found = std::find_if(programs.begin(), programs.end(), [name](const auto* program) {
        return name == program->commandName;
    });
    return found == programs.end() ? nullptr : *found;
}

int Codec(const char* path) {
    std::ifstream stream(path, std::ios::binary);
    const std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(stream), {});
    if (file.size() < SwfHeader::kSize) {
        static_cast<void>(std::fprintf(stderr, "brelko_bench_floor: cannot read %s\n", path));
        return 1;
    }
    const SwfHeader header = SwfHeader::FromBytes(file.data());
    const auto bodyLength = static_cast<std::int32_t>(file.size() - SwfHeader::kSize);
    for (const ProgramDefinition* program : Programs()) {
        if (!header.HasSignature(program->direction.expectedSignature)) {
            continue;
        }
        // Room for whatever the transform asks: deflate's bound is a little
        // above its input, inflate asks for the length field's size.
        const std::int32_t hint = header.SizeHint();
        TouchedMemory memory(
            std::max(2 * file.size(), static_cast<std::size_t>(std::max(hint, 0))));
        const auto start = std::chrono::steady_clock::now();
        const MemoryBlock body = program->direction.bodyTransform(file.data() + SwfHeader::kSize,
                                                                  bodyLength, hint, memory);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        return std::printf("%.9f\n", seconds.count()) > 0 ? 0 : 1;
    }
    static_cast<void>(std::fprintf(stderr, "brelko_bench_floor: %s is no movie\n", path));
    return 1;
}

// The converted body's size, for the transform below.
std::size_t fillBytes = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

MemoryBlock FillOnly(const std::uint8_t* /*body*/, std::int32_t /*bodyLength*/,
                     std::int32_t /*sizeHint*/, MemorySource& memory) {
    MemoryBlock converted = memory.Allocate(fillBytes);
    std::memset(converted.Data(), kFiller, converted.Size());
    return converted;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "codec" && argc == 3) {
        try {
            return Codec(argv[2]);
        } catch (const std::exception& error) {
            static_cast<void>(std::fprintf(stderr, "brelko_bench_floor: %s\n", error.what()));
            return 1;
        }
    }
    const ProgramDefinition* program = argc > 3 ? ProgramNamed(argv[3]) : nullptr;
    if (mode != "rest" || program == nullptr) {
        static_cast<void>(
            std::fputs("usage: brelko_bench_floor codec FILE\n"
                       "       brelko_bench_floor rest BYTES brelko|unbrelko ARGUMENT...\n",
                       stderr));
        return 2;
    }
    fillBytes = std::strtoull(argv[2], nullptr, 10);
    ProgramDefinition filling = *program;
    filling.direction.bodyTransform = FillOnly;
    // PROGRAM takes the place of the program's own path.
    return RunNativeProgram(argc - 3, argv + 3, filling);
}
