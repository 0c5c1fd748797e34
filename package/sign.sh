#!/usr/bin/env bash
# Signs executables and MSIs in place with Authenticode (SHA-256), with the certificate in the
# PKCS#12 file VEX_SIGN_PFX (its chain goes into the signature) whose password is the content of
# the file VEX_SIGN_PASSWORD_FILE: the password never appears on a command line or in output.
# VEX_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamping server.
#   package/sign.sh FILE...
set -euo pipefail
: "${VEX_SIGN_PFX:?VEX_SIGN_PFX names the PKCS#12 file}"
: "${VEX_SIGN_PASSWORD_FILE:?VEX_SIGN_PASSWORD_FILE names the file holding its password}"
[ -r "$VEX_SIGN_PFX" ] || { echo "sign: cannot read $VEX_SIGN_PFX" >&2; exit 1; }
[ -r "$VEX_SIGN_PASSWORD_FILE" ] || { echo "sign: cannot read $VEX_SIGN_PASSWORD_FILE" >&2; exit 1; }
timestamp=()
if [ -n "${VEX_SIGN_TIMESTAMP_URL:-}" ]; then
  case "$VEX_SIGN_TIMESTAMP_URL" in
    http://*|https://*) timestamp=(-ts "$VEX_SIGN_TIMESTAMP_URL") ;;
    *) echo "sign: VEX_SIGN_TIMESTAMP_URL must be an http:// or https:// URL" >&2; exit 1 ;;
  esac
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for file in "$@"; do
  signed=$scratch/$(basename "$file")  # osslsigncode writes only a new file
  # osslsigncode names the password file in its own messages only, never the password.
  if ! osslsigncode sign -pkcs12 "$VEX_SIGN_PFX" -readpass "$VEX_SIGN_PASSWORD_FILE" -h sha256 \
      -n vexKeplow "${timestamp[@]}" -in "$file" -out "$signed" >/dev/null; then
    echo "sign: signing $file failed" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv "$signed" "$file"
done
