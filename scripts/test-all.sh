#!/usr/bin/env bash
# Builds everything and runs every test: installs the Debian packages that
# are missing (scripts/install-deps.sh), then the native programs, the
# Windows programs (cross-built, checked, then run under Wine), the whole
# suite under AddressSanitizer and UBSan, the fuzz targets side by side for
# a bounded time, and lintian on the Debian package. CI (.ci/run) runs
# exactly this.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in native windows windows-e2e asan fuzz; do
    echo "=== $preset"
    cmake --workflow --preset "$preset"
done

echo "=== Debian package"
scripts/lint-package.sh
