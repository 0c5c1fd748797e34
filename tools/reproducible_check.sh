#!/usr/bin/env bash
# Builds what is released (vexKeplow.exe, vexKeplowctl.exe and the archive packed from them) in a
# clean folder and checks that it is the same byte for byte as another build of the same tree at
# another path and depth:
#
#   tools/reproducible_check.sh BUILD   against BUILD, an existing release-type build folder (the
#                                       test run's own, or ./dev release's)
#   tools/reproducible_check.sh         against a second clean build
#
# The clean builds compile every object themselves (no compiler cache), so a cached object
# cannot hide a difference.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
clean_build() {
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$1" --target vexKeplow vexKeplowctl >/dev/null
}
builds=()
if [ $# -ge 1 ]; then
  builds+=("$(cd "$1" && pwd)")
else
  clean_build "$work/one"
  builds+=("$work/one")
fi
clean_build "$work/two/at/another/depth"
builds+=("$work/two/at/another/depth")
names=(bin/vexKeplow.exe bin/vexKeplowctl.exe)
# Each build packed as ./dev release packs it, staged apart from the build folders.
for i in 0 1; do
  mkdir -p "$work/pack$i/bin" "$work/dist$i"
  cp "${builds[$i]}/version.txt" "$work/pack$i/"
  cp "${builds[$i]}/bin/vexKeplow.exe" "${builds[$i]}/bin/vexKeplowctl.exe" "$work/pack$i/bin/"
  name=$("$root/tools/pack_release.sh" "$work/pack$i" "$work/dist$i")
  mv "$work/dist$i/$name.zip" "$work/dist$i/release.zip"
done
for file in "${names[@]}" release.zip; do
  case "$file" in
    bin/*) pair=("${builds[0]}/$file" "${builds[1]}/$file") ;;
    *) pair=("$work/dist0/$file" "$work/dist1/$file") ;;
  esac
  sha256sum "${pair[@]}" | sed "s|$work/||"
  cmp "${pair[@]}" || { echo "not reproducible: $file differs between ${builds[0]} and ${builds[1]}"; exit 1; }
  echo "reproducible: $file is the same in both builds"
done
