#!/usr/bin/env bash
# The MSI's product code for a version: the same version always gets the same code.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$here/vexKeplow.wxs")
python3 -c 'import sys, uuid; print("{" + str(uuid.uuid5(uuid.UUID(sys.argv[1]), "vexKeplow " + sys.argv[2])).upper() + "}")' \
  "$upgrade_code" "$1"
