// Checks that unbrelko's body transform inflates a well-formed stream whose
// size hint is right in one inflate call, into a buffer allocated once at
// exactly the right size: no growth and no final shrink.
//
// The program is linked with -Wl,--wrap=inflate, so every call that the
// transform's code makes to inflate passes through the counter below, and
// the blocks come from a storage that counts its calls before handing them
// on to the native programs' own storage. As a control, the same bodies are
// inflated without a hint, which must show growth; otherwise the counters
// would not be counting anything.
//
// usage: brelko_one_call_check   (exit status 0 when every case holds)

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "posix_memory.h"
#include "unbrelko.h"

namespace {

struct Counts {
    int inflateCalls = 0;
    int allocations = 0;  // new blocks
    int resizes = 0;      // growth or shrink of a live block
};

Counts counts;

class CountingStorage final : public BlockStorage {
public:
    void* Resize(void* block, std::size_t oldSize, std::size_t newSize,
                 BlockUse use) noexcept override {
        ++(block == nullptr ? counts.allocations : counts.resizes);
        return native_.Resize(block, oldSize, newSize, use);
    }

    void Release(void* block, std::size_t size) noexcept override { native_.Release(block, size); }

private:
    PosixBlockStorage native_;
};

}  // namespace

// The linker's --wrap names; they must have exactly these spellings.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" {
int __real_inflate(z_streamp stream, int flush);

int __wrap_inflate(z_streamp stream, int flush) {
    ++counts.inflateCalls;
    return __real_inflate(stream, flush);
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small linear congruential generator: reproducible bodies without
// depending on the standard library's distributions.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ = state_ * 1664525U + 1013904223U;
        return state_ >> 8U;
    }

private:
    std::uint32_t state_;
};

Bytes TextLike(std::size_t size, std::uint32_t seed) {
    static const std::vector<std::string> kWords = {
        "the ", "movie ", "frame ", "shape ",   "sprite ", "button ",   "sound ", "of ",
        "and ", "a ",     "to ",    "action\n", "stage ",  "timeline ", "tween ", "fill "};
    Generator generator(seed);
    Bytes body;
    body.reserve(size);
    while (body.size() < size) {
        const std::string& word = kWords[generator.Next() % kWords.size()];
        body.insert(body.end(), word.begin(), word.end());
    }
    body.resize(size);
    return body;
}

Bytes Incompressible(std::size_t size, std::uint32_t seed) {
    Generator generator(seed);
    Bytes body(size);
    std::generate(body.begin(), body.end(),
                  [&generator] { return static_cast<std::uint8_t>(generator.Next()); });
    return body;
}

Bytes Deflate(const Bytes& body) {
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    Bytes stream(size);
    if (compress2(stream.data(), &size, body.data(), static_cast<uLong>(body.size()), 6) != Z_OK) {
        static_cast<void>(std::fputs("compress2 failed\n", stderr));
        std::exit(1);
    }
    stream.resize(size);
    return stream;
}

struct Outcome {
    bool sameBytes = false;
    Counts counts;
};

Outcome Inflate(const Bytes& stream, const Bytes& expected, std::int32_t sizeHint) {
    counts = {};
    const MemoryBlock inflated =
        unbrelko::DecompressBody(stream.data(), static_cast<std::int32_t>(stream.size()), sizeHint);
    Outcome outcome{.sameBytes = false, .counts = counts};
    outcome.sameBytes = inflated.Size() == expected.size() &&
                        std::equal(expected.begin(), expected.end(), inflated.Data());
    return outcome;
}

}  // namespace

int main() {
    static CountingStorage storage;
    BlockStorage::Install(storage);

    struct Case {
        const char* kind;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"text", 1},
        {"text", 1000},
        {"text", 65536},
        {"text", 1048583},
        {"text", 16U << 20U},
        {"incompressible", 1000},
        {"incompressible", 1048583},
        {"incompressible", 16U << 20U},
    };

    bool allHold = true;
    std::printf("%-16s %10s  %-8s %8s %6s %7s  %s\n", "body", "bytes", "hint", "inflate", "alloc",
                "resize", "verdict");
    for (const Case& item : cases) {
        const bool text = std::string(item.kind) == "text";
        const Bytes body = text ? TextLike(item.size, 7) : Incompressible(item.size, 7);
        const Bytes stream = Deflate(body);

        const Outcome exact = Inflate(stream, body, static_cast<std::int32_t>(body.size()));
        const bool exactHolds = exact.sameBytes && exact.counts.inflateCalls == 1 &&
                                exact.counts.allocations == 1 && exact.counts.resizes == 0;
        // Control: without a hint a body larger than the first buffer must
        // grow it, and the counters must see that.
        const Outcome unhinted = Inflate(stream, body, 0);
        const bool mustGrow = body.size() > (stream.size() + 255) / 256 * 256;
        const bool controlHolds =
            unhinted.sameBytes &&
            (!mustGrow || (unhinted.counts.inflateCalls > 1 && unhinted.counts.resizes > 0));

        std::printf("%-16s %10zu  %-8s %8d %6d %7d  %s\n", item.kind, item.size, "exact",
                    exact.counts.inflateCalls, exact.counts.allocations, exact.counts.resizes,
                    exactHolds ? "one call, exact buffer" : "FAILED");
        std::printf(
            "%-16s %10zu  %-8s %8d %6d %7d  %s\n", item.kind, item.size, "none",
            unhinted.counts.inflateCalls, unhinted.counts.allocations, unhinted.counts.resizes,
            controlHolds ? (mustGrow ? "grows (control)" : "fits (control)") : "CONTROL FAILED");
        allHold = allHold && exactHolds && controlHolds;
    }
    std::printf("%s\n",
                allHold ? "every well-formed stream inflated in one call" : "a case did not hold");
    return allHold ? 0 : 1;
}
