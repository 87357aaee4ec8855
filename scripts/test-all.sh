#!/usr/bin/env bash
# Builds everything and runs every test: the native programs, the Windows
# programs (cross-built, checked, then run under Wine), the whole suite
# under AddressSanitizer and UBSan, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in native windows windows-e2e asan fuzz; do
    echo "=== $preset"
    cmake --workflow --preset "$preset"
done
