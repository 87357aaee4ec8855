// Failures of a zlib call inside a body transform. The text is zlib's own
// message for the result code (zError), kept for diagnostics: the programs
// show their own fixed message instead.
#pragma once

#include <stdexcept>

class EZLibError : public std::runtime_error {
public:
    explicit EZLibError(int zlibResult);

    [[nodiscard]] int ZLibResult() const noexcept { return zlibResult_; }

private:
    int zlibResult_;
};
