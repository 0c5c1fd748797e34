#!/usr/bin/env bash
# The tool's rooms depend only on the rooms below them, so each can be read, tested and changed
# without the ones above. From the top: the dispatcher (ctl/*.cpp), selftest, verbs, checks,
# service, cli; every room may use config/, launch/ and platform/. Tests may reach anywhere.
# Prints each include that points up and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
rooms=(selftest verbs checks service cli)
level() {
  local i
  for i in "${!rooms[@]}"; do [ "${rooms[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
up=0
for room in "${rooms[@]}"; do
  from=$(level "$room")
  for file in ctl/"$room"/*.cpp ctl/"$room"/*.h; do
    case "$file" in *_test.cpp | */test_*.h) continue ;; esac
    while IFS= read -r target; do
      to=$(level "$target")
      if [ "$to" -lt 0 ] || [ "$to" -lt "$from" ]; then
        echo "$file includes ctl/$target/: an arrow up"
        up=1
      fi
    done < <(sed -n 's|^#include "ctl/\([a-z_]*\)/.*|\1|p' "$file")
    if grep -q '^#include "ctl/tool.h"' "$file"; then
      echo "$file includes ctl/tool.h: an arrow up"
      up=1
    fi
  done
done
exit "$up"
