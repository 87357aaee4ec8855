#!/usr/bin/env bash
# Checks that the packages rebuild bit for bit: clones the current commit
# twice, into folders of different names and depths and at different
# times, runs scripts/package.sh in each (which takes its dates from the
# commit), and compares the .tar.gz, the .deb, the zip and both .exe files
# byte for byte. Uncommitted changes are not part of the check.
#
# usage: scripts/check-reproducible.sh [native] [windows]   (both by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

commit=$(git -C "$root" rev-parse HEAD)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "note: uncommitted changes are left out; checking commit $commit" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
builds=("$work/a" "$work/second-build/brelko-$commit")

for index in 0 1; do
    clone=${builds[index]}
    mkdir -p "$(dirname "$clone")"
    git clone --quiet --no-checkout "$root" "$clone"
    git -C "$clone" checkout --quiet --detach "$commit"
    echo "== build $((index + 1)) in $clone"
    # The dates come from the commit, not from whoever calls this.
    if ! (cd "$clone" && env -u SOURCE_DATE_EPOCH scripts/package.sh "$@") \
        >"$work/build-$index.log" 2>&1; then
        cat "$work/build-$index.log" >&2
        echo "build $((index + 1)) failed" >&2
        exit 1
    fi
done

first=${builds[0]}
second=${builds[1]}
mapfile -t artifacts < <(cd "$first" && find build/dist build/package/windows/bin \
    -type f \( -name '*.tar.gz' -o -name '*.deb' -o -name '*.zip' -o -name '*.exe' \
    -o -name SHA256SUMS \) 2>/dev/null | LC_ALL=C sort)
mapfile -t others < <(cd "$second" && find build/dist build/package/windows/bin \
    -type f \( -name '*.tar.gz' -o -name '*.deb' -o -name '*.zip' -o -name '*.exe' \
    -o -name SHA256SUMS \) 2>/dev/null | LC_ALL=C sort)

status=0
if [ "${artifacts[*]}" != "${others[*]}" ]; then
    echo "the builds made different files: ${artifacts[*]} / ${others[*]}" >&2
    status=1
fi
for artifact in "${artifacts[@]}"; do
    if cmp -s "$first/$artifact" "$second/$artifact"; then
        echo "identical  $(sha256sum <"$first/$artifact" | cut -d ' ' -f 1)  $artifact"
    else
        echo "DIFFERENT  $artifact" >&2
        status=1
    fi
done
[ "${#artifacts[@]}" -gt 1 ] || { echo "no artifacts were made" >&2; status=1; }
[ "$status" -eq 0 ] && echo "reproducible: ${#artifacts[@]} files, bit for bit"
exit "$status"
