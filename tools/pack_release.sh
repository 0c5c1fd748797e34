#!/usr/bin/env bash
# Packs a build's two executables with their documents into DIST/vexKeplow-<version>-win64.zip,
# staged in BUILD/vexKeplow-<version>-win64 with SHA256SUMS beside them; prints the name. The
# archive is the same byte for byte for the same commit and executables: fixed file times (the
# commit's), no extra attributes, files in a fixed order.
#
#   tools/pack_release.sh BUILD DIST [--sign]
#
# With --sign and VEX_SIGN_PFX set, the staged executables are signed before they are summed
# and packed (package/sign.sh); the build's own executables stay unsigned.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1 dist=$2 sign=${3:-}
version=$(cat "$build/version.txt")
name=vexKeplow-$version-win64
stage=$build/$name
rm -rf "$stage"
mkdir -p "$stage" "$dist"
cp "$build/bin/vexKeplow.exe" "$build/bin/vexKeplowctl.exe" "$stage/"
if [ "$sign" = --sign ] && [ -n "${VEX_SIGN_PFX:-}" ]; then
  "$root/package/sign.sh" "$stage/vexKeplow.exe" "$stage/vexKeplowctl.exe" >&2
fi
cp "$root/README.md" "$root/LICENSE" "$root/docs/admin-guide.md" "$stage/"
(cd "$stage" && sha256sum vexKeplow.exe vexKeplowctl.exe README.md LICENSE admin-guide.md >SHA256SUMS)
stamp=$(git -C "$root" log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || echo 202601010000)
find "$stage" -exec touch -t "$stamp" {} +
rm -f "$dist/$name.zip"
(cd "$build" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -q "$dist/$name.zip" -@)
echo "$name"
