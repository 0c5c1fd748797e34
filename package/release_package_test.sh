#!/usr/bin/env bash
# The release's signing and manifests, on the build machine:
#   package/release_package_test.sh BUILD_DIR
# Signs the test build's executables and an MSI of them with a throwaway self-signed certificate
# made here, verifies them with osslsigncode, and checks that removing the signature gives back
# the unsigned executables byte for byte (the guide's check of a signed release). Then writes the
# winget and scoop manifests and checks that they parse and that their hashes, versions and
# product code are those of the files.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: release_package_test.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi; }

# The throwaway certificate; its password holds a space and a quote, as real ones may.
password='throw away "pass" word'
printf '%s' "$password" >"$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=vexKeplow test signing" -addext extendedKeyUsage=codeSigning 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/sign.pfx" \
  -passout "file:$work/password"

mkdir -p "$work/stage"
cp "$build/bin/vexKeplow.exe" "$build/bin/vexKeplowctl.exe" "$work/stage/"
sign() { VEX_SIGN_PFX=$work/sign.pfx VEX_SIGN_PASSWORD_FILE=$work/password "$here/sign.sh" "$@" \
  >>"$work/sign.out" 2>&1 || { cat "$work/sign.out"; exit 1; }; }
sign "$work/stage/vexKeplow.exe" "$work/stage/vexKeplowctl.exe"
"$here/build_msi.sh" 1.2.3 "$work/stage" "$work/vexKeplow-1.2.3-win64.msi"
sign "$work/vexKeplow-1.2.3-win64.msi"
for file in stage/vexKeplow.exe stage/vexKeplowctl.exe vexKeplow-1.2.3-win64.msi; do
  check "$file signed and verified (SHA-256)" bash -c \
    "osslsigncode verify -CAfile '$work/cert.pem' -in '$work/$file' >'$work/verify.out' 2>&1 &&
     grep -q 'Signature verification: ok' '$work/verify.out' && grep -qi 'sha256' '$work/verify.out'"
done
for exe in vexKeplow.exe vexKeplowctl.exe; do
  osslsigncode remove-signature -in "$work/stage/$exe" -out "$work/$exe.unsigned" >/dev/null
  check "$exe without its signature is the unsigned build" cmp -s "$work/$exe.unsigned" "$build/bin/$exe"
done
check "the MSI installs the signed executables" bash -c \
  "mkdir '$work/extract' && cd '$work/extract' && msiextract '$work/vexKeplow-1.2.3-win64.msi' >/dev/null &&
   cmp -s \"\$(find . -name vexKeplow.exe)\" '$work/stage/vexKeplow.exe'"
cp "$build/bin/vexKeplow.exe" "$work/wrong.exe"
printf 'not the password' >"$work/wrong-password"
check "a wrong password fails and leaves the file unsigned" bash -c \
  "! VEX_SIGN_PFX='$work/sign.pfx' VEX_SIGN_PASSWORD_FILE='$work/wrong-password' '$here/sign.sh' '$work/wrong.exe' >>'$work/sign.out' 2>&1 &&
   cmp -s '$work/wrong.exe' '$build/bin/vexKeplow.exe'"
check "no password in the signing output" bash -c "! grep -qF 'pass\" word' '$work/sign.out' && ! grep -qF 'not the password' '$work/sign.out'"

# Manifests: a zip of the stage stands for the release zip.
(cd "$work" && mkdir -p vexKeplow-1.2.3-win64 && cp stage/*.exe vexKeplow-1.2.3-win64/ &&
  zip -X -q -r vexKeplow-1.2.3-win64.zip vexKeplow-1.2.3-win64)
url='https://releases.example.org/vexKeplow/1.2.3'
"$here/manifests.py" 1.2.3 "$url/" "$work/vexKeplow-1.2.3-win64.msi" "$work/vexKeplow-1.2.3-win64.zip" "$work/dist"
check "the manifests parse and match the files" python3 - "$work" "$url" "$("$here/product_code.sh" 1.2.3)" <<'PY'
import hashlib, json, sys, yaml
work, url, code = sys.argv[1:]
def sha(path): return hashlib.sha256(open(path, "rb").read()).hexdigest()
folder = f"{work}/dist/winget/vexKeplow.vexKeplow/1.2.3"
version = yaml.safe_load(open(f"{folder}/vexKeplow.vexKeplow.yaml"))
installer = yaml.safe_load(open(f"{folder}/vexKeplow.vexKeplow.installer.yaml"))
locale = yaml.safe_load(open(f"{folder}/vexKeplow.vexKeplow.locale.en-US.yaml"))
scoop = json.load(open(f"{work}/dist/scoop/vexKeplow.json"))
problems = []
def expect(what, got, wanted):
    if got != wanted: problems.append(f"{what}: {got!r}, expected {wanted!r}")
for document, kind in ((version, "version"), (installer, "installer"), (locale, "defaultLocale")):
    expect(f"{kind} PackageVersion", document["PackageVersion"], "1.2.3")
    expect(f"{kind} PackageIdentifier", document["PackageIdentifier"], "vexKeplow.vexKeplow")
    expect(f"{kind} ManifestType", document["ManifestType"], kind)
    expect(f"{kind} ManifestVersion", document["ManifestVersion"], version["ManifestVersion"])
expect("DefaultLocale", version["DefaultLocale"], locale["PackageLocale"])
[entry] = installer["Installers"]
expect("InstallerType", installer["InstallerType"], "msi")
expect("Scope", installer["Scope"], "machine")
expect("Architecture", entry["Architecture"], "x64")
expect("InstallerUrl", entry["InstallerUrl"], f"{url}/vexKeplow-1.2.3-win64.msi")
expect("InstallerSha256", entry["InstallerSha256"].lower(), sha(f"{work}/vexKeplow-1.2.3-win64.msi"))
expect("ProductCode", entry["ProductCode"], code)
expect("scoop version", scoop["version"], "1.2.3")
arch = scoop["architecture"]["64bit"]
expect("scoop url", arch["url"], f"{url}/vexKeplow-1.2.3-win64.zip")
expect("scoop hash", arch["hash"], sha(f"{work}/vexKeplow-1.2.3-win64.zip"))
expect("scoop extract_dir", arch["extract_dir"], "vexKeplow-1.2.3-win64")
expect("scoop bin", sorted(scoop["bin"]), ["vexKeplow.exe", "vexKeplowctl.exe"])
for problem in problems: print(problem)
sys.exit(1 if problems else 0)
PY
for bad in 'http://plain.example.org/x' "https://example.org/a b" "https://example.org/x'y"; do
  check "release URL '$bad' refused" bash -c \
    "! '$here/manifests.py' 1.2.3 \"\$1\" '$work/vexKeplow-1.2.3-win64.msi' '$work/vexKeplow-1.2.3-win64.zip' '$work/bad' 2>/dev/null && test ! -e '$work/bad'" _ "$bad"
done
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "signing and manifests: all checks passed"
