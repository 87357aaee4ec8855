// The captions the programs show their messages under: what the user sees,
// pinned here rather than taken from the programs.
#pragma once

#include <string>

namespace e2e {

inline const std::string kCompressorCaption = "Tarnwick Brelko 1.0 (zlib 1.1.4)";
inline const std::string kDecompressorCaption = "Tarnwick Unbrelko 1.0 (zlib 1.1.4)";

}  // namespace e2e
