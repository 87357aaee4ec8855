// The floor of a conversion, measured in two parts that add up to it.
//
//   brelko_bench_floor codec FILE [FORMAT]
//       The native program's own body transform (brelko's or unbrelko's, as
//       FILE's signature asks; brelko's for --format=FORMAT when given)
//       alone on FILE's body, writing into memory already touched: as much
//       as the transform asks for first, so that the process holds what the
//       program holds. Prints the transform's seconds.
//   brelko_bench_floor rest BYTES PROGRAM ARGUMENT...
//       PROGRAM (brelko or unbrelko) run on ARGUMENTs through its own entry,
//       driver and Linux layer, with a transform that only takes a block of
//       BYTES (the converted body's size) from the platform's memory and
//       fills it: everything a conversion does but the codec.
//   brelko_bench_floor lzma-encoder-memory BYTES
//       What liblzma says brelko's LZMA encoder takes for a body of BYTES
//       (the bench's memory allowance for brelko --format=lzma).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "brelko.h"
#include "brelko_native.h"
#include "linux_memory.h"
#include "native_program.h"
#include "swf_header.h"
#include "unbrelko.h"
#include "unbrelko_native.h"

namespace {

constexpr std::uint8_t kFiller = 0x5A;

// A block from the platform's memory, written through before the clock
// starts, that serves the transform's output within the size it asked for
// first (a transform that grows its output past that fails here).
class TouchedMemory final : public MemorySource {
public:
    explicit TouchedMemory(std::size_t size) : arena_(platform_.Allocate(size)) {
        std::memset(arena_.Data(), kFiller, arena_.Size());
    }

    void* Resize(void* block, std::size_t /*oldSize*/, std::size_t newSize) noexcept override {
        if (newSize > arena_.Size() || (block == nullptr && handedOut_)) {
            return nullptr;
        }
        handedOut_ = true;
        return arena_.Data();
    }

    void Release(void* /*block*/, std::size_t /*size*/) noexcept override { handedOut_ = false; }

private:
    LinuxMemory platform_;
    MemoryBlock arena_;
    bool handedOut_ = false;
};

// Gives nothing and keeps the size of the first block asked for: the
// transform's output, asked for before any work is done.
class FirstRequest final : public MemorySource {
public:
    void* Resize(void* /*block*/, std::size_t /*oldSize*/, std::size_t newSize) noexcept override {
        size_ = size_ == 0 ? newSize : size_;
        return nullptr;
    }

    void Release(void* /*block*/, std::size_t /*size*/) noexcept override {}

    [[nodiscard]] std::size_t Size() const { return size_; }

private:
    std::size_t size_ = 0;
};

std::array<const CommandLineProgram*, 2> Programs() {
    return {&brelko::NativeProgram(), &unbrelko::NativeProgram()};
}

const CommandLineProgram* ProgramNamed(std::string_view name) {
    const auto programs = Programs();
    const auto* found = std::find_if(programs.begin(), programs.end(), [name](const auto* program) {
        return name == program->commandName;
    });
    return found == programs.end() ? nullptr : *found;
}

MemoryBlock ReadWhole(const char* path, MemorySource& memory) {
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    MemoryBlock file = memory.Allocate(stream ? static_cast<std::size_t>(stream.tellg()) : 0);
    stream.seekg(0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    stream.read(reinterpret_cast<char*>(file.Data()), static_cast<std::streamsize>(file.Size()));
    return stream ? std::move(file) : MemoryBlock();
}

// The forms a program converts: those of --format=`format` when given
// (none when the program has no such format), else its default ones.
std::span<const ConversionForm> FormsOf(const CommandLineProgram& program,
                                        std::string_view format) {
    if (format.empty()) {
        return program.direction.forms;
    }
    const auto found = std::ranges::find_if(
        program.formats, [format](const OutputFormat& each) { return format == each.name; });
    return found == program.formats.end() ? std::span<const ConversionForm>() : found->forms;
}

int Codec(const char* path, std::string_view format) {
    LinuxMemory memory;
    const MemoryBlock file = ReadWhole(path, memory);
    if (file.Size() < SwfHeader::kSize) {
        static_cast<void>(std::fprintf(stderr, "brelko_bench_floor: cannot read %s\n", path));
        return 1;
    }
    const SwfHeader header = SwfHeader::FromBytes(file.Data());
    const std::uint8_t* body = file.Data() + SwfHeader::kSize;
    const auto bodyLength = static_cast<std::int32_t>(file.Size() - SwfHeader::kSize);
    for (const CommandLineProgram* program : Programs()) {
        const std::span<const ConversionForm> forms = FormsOf(*program, format);
        const auto form = std::ranges::find_if(
            forms, [&](const ConversionForm& each) { return header.HasSignature(each.signature); });
        if (form == forms.end()) {
            continue;
        }
        const BodyTransform transform = form->transform;
        FirstRequest first;
        try {
            static_cast<void>(transform(body, bodyLength, header.SizeHint(), {first, form->level}));
        } catch (const std::bad_alloc&) {
            // as intended: the request is all that was wanted
        }
        TouchedMemory output(first.Size());
        const auto start = std::chrono::steady_clock::now();
        const MemoryBlock converted =
            transform(body, bodyLength, header.SizeHint(), {output, form->level});
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        return std::printf("%.9f\n", seconds.count()) > 0 ? 0 : 1;
    }
    static_cast<void>(std::fprintf(stderr, "brelko_bench_floor: %s is no movie\n", path));
    return 1;
}

// The converted body's size, for the transform below.
std::size_t fillBytes = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

MemoryBlock FillOnly(const std::uint8_t* /*body*/, std::int32_t /*bodyLength*/,
                     std::int32_t /*sizeHint*/, const TransformSettings& settings) {
    MemoryBlock converted = settings.memory.Allocate(fillBytes);
    std::memset(converted.Data(), kFiller, converted.Size());
    return converted;
}

// The same forms, each with the transform that only fills.
std::vector<ConversionForm> FillingForms(std::span<const ConversionForm> forms) {
    std::vector<ConversionForm> filling(forms.begin(), forms.end());
    for (ConversionForm& form : filling) {
        form.transform = FillOnly;
    }
    return filling;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "codec" && (argc == 3 || argc == 4)) {
        try {
            return Codec(argv[2], argc == 4 ? argv[3] : "");
        } catch (const std::exception& error) {
            static_cast<void>(std::fprintf(stderr, "brelko_bench_floor: %s\n", error.what()));
            return 1;
        }
    }
    if (mode == "lzma-encoder-memory" && argc == 3) {
        const std::uint64_t bytes =
            brelko::LzmaEncoderMemoryUse(std::strtoull(argv[2], nullptr, 10));
        return std::printf("%llu\n", static_cast<unsigned long long>(bytes)) > 0 ? 0 : 1;
    }
    const CommandLineProgram* program = argc > 3 ? ProgramNamed(argv[3]) : nullptr;
    if (mode != "rest" || program == nullptr) {
        static_cast<void>(
            std::fputs("usage: brelko_bench_floor codec FILE [FORMAT]\n"
                       "       brelko_bench_floor rest BYTES brelko|unbrelko ARGUMENT...\n"
                       "       brelko_bench_floor lzma-encoder-memory BYTES\n",
                       stderr));
        return 2;
    }
    fillBytes = std::strtoull(argv[2], nullptr, 10);
    CommandLineProgram filling = *program;
    const std::vector<ConversionForm> fillingForms = FillingForms(program->direction.forms);
    filling.direction.forms = fillingForms;
    // Each --format's forms as well, kept alive in the lists below.
    std::vector<std::vector<ConversionForm>> formatForms(program->formats.size());
    std::ranges::transform(program->formats, formatForms.begin(),
                           [](const OutputFormat& format) { return FillingForms(format.forms); });
    std::vector<OutputFormat> fillingFormats(program->formats.size());
    std::ranges::transform(program->formats, formatForms, fillingFormats.begin(),
                           [](const OutputFormat& format, const auto& forms) {
                               return OutputFormat{format.name, forms};
                           });
    filling.formats = fillingFormats;
    // PROGRAM takes the place of the program's own path.
    const CommandLineProgram& other =
        program == &brelko::NativeProgram() ? unbrelko::NativeProgram() : brelko::NativeProgram();
    return RunNativeProgram(argc - 3, argv + 3, filling, other);
}
