// Temporary directories for the tests (POSIX).
#include <stdlib.h>  // mkdtemp

#include <stdexcept>

#include "swf_fixtures.h"

namespace fixtures {

// mkdtemp writes the unique name over the X's in the buffer itself, so path_ is taken from pattern
// only after the call.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelko-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code takes file system failures, which must not be thrown from a destructor.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace fixtures
