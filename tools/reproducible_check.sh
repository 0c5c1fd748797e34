#!/usr/bin/env bash
# Builds vexKeplow.exe twice, in two clean folders at different paths, and checks that the two
# are the same byte for byte. Given an executable (a release's), checks it against them too.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
builds=("$work/one" "$work/two/at/another/depth")
for dir in "${builds[@]}"; do
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$dir" --target vexKeplow >/dev/null
done
exes=("${builds[0]}/bin/vexKeplow.exe" "${builds[1]}/bin/vexKeplow.exe" "$@")
sha256sum "${exes[@]}" | sed "s|$work/||"
for exe in "${exes[@]:1}"; do
  cmp "${exes[0]}" "$exe" || { echo "not reproducible: $exe differs"; exit 1; }
done
echo "reproducible: ${#exes[@]} builds are identical"
