#!/usr/bin/env bash
# Builds vexKeplow.exe and vexKeplowctl.exe twice, in two clean folders at different paths, and
# checks that the two builds are the same byte for byte. Given executables (a release's), checks
# each against the builds' file of the same name too.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
builds=("$work/one" "$work/two/at/another/depth")
names=(vexKeplow.exe vexKeplowctl.exe)
for dir in "${builds[@]}"; do
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$dir" --target vexKeplow vexKeplowctl >/dev/null
done
for name in "${names[@]}"; do
  exes=("${builds[0]}/bin/$name" "${builds[1]}/bin/$name")
  for given in "$@"; do [ "$(basename "$given")" = "$name" ] && exes+=("$given"); done
  sha256sum "${exes[@]}" | sed "s|$work/||"
  for exe in "${exes[@]:1}"; do
    cmp "${exes[0]}" "$exe" || { echo "not reproducible: $exe differs"; exit 1; }
  done
  echo "reproducible: ${#exes[@]} builds of $name are identical"
done
