#!/usr/bin/env bash
# Builds everything and runs every test: installs the Debian packages that
# are missing (scripts/install-deps.sh), then the native programs, the
# Windows programs (cross-built, checked, then run under Wine), the whole
# suite under AddressSanitizer and UBSan, the fuzz targets side by side for
# a bounded time, the static checks (scripts/lint.sh) and lintian on the
# Debian package. CI (.ci/run) runs exactly this. Each preset's workflow
# (configure, build, test) runs in its steps, so that the last lines can
# tell how long each build and each test run took: the builds (Ninja) and
# the tests (scripts/ctest.sh) on every processor the process may use.
set -euo pipefail
cd "$(dirname "$0")/.."

times=()
step() {
    local name=$1
    shift
    local start=$SECONDS
    "$@"
    times+=("$(printf '%-24s %4d s' "$name" $((SECONDS - start)))")
    echo "--- ${times[-1]}"
}

step "packages" scripts/install-deps.sh
for preset in native windows windows-e2e asan fuzz; do
    echo "=== $preset"
    step "$preset: build" sh -c "scripts/configure.sh '$preset' && cmake --build --preset '$preset'"
    step "$preset: tests" scripts/ctest.sh "$preset"
done

echo "=== static checks"
step "lint" scripts/lint.sh

echo "=== Debian package"
step "Debian package, lintian" scripts/lint-package.sh

echo "=== time taken"
printf '%s\n' "${times[@]}"
echo "all: $SECONDS s"
