#!/usr/bin/env bash
# The MSI under Wine's msiexec, in the Wine prefix of ./dev test (WINEPREFIX):
#   package/msi_test.sh BUILD_DIR
# Two packages of the test build's own executables, versions 0.9.0 and 1.0.0 (the version is
# the package's only difference): install, files and PATH in place, a service installed by the
# installed tool runs, the upgrade with that service running, the downgrade refused, the
# uninstall refused while the service exists and then leaving nothing. msiinfo checks the tables
# that Wine does not act on. Ends only what it started: its service, its installation.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: msi_test.sh BUILD_DIR}" && pwd)
: "${WINEPREFIX:?run through ./dev test, which sets up the Wine prefix}"
export WINEDEBUG=-all
work=$(mktemp -d)
service=vexmsi$$
installed="$WINEPREFIX/drive_c/Program Files/vexKeplow"
tool='C:\Program Files\vexKeplow\vexKeplowctl.exe'
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

cleanup() {
  wine "$tool" remove "$service" >/dev/null 2>&1 || true
  for msi in "$work/high.msi" "$work/low.msi"; do
    [ -f "$msi" ] && wine msiexec /x "$(winepath -w "$msi")" /qn >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# wine hands back the low 8 bits of an exit code (1603 -> 67).
low() { echo $(($1 & 255)); }
msiexec() {  # msiexec ACTION MSI LOG: the exit code on standard output
  local code=0
  wine msiexec "$1" "$(winepath -w "$2")" /qn /l*v "$(winepath -w "$3")" >/dev/null 2>&1 </dev/null || code=$?
  echo "$code"
}
registry() { wine reg query "$@" 2>/dev/null | tr -d '\r'; }
path_value() {
  registry 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH
}
uninstall_key() {
  registry "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"
}
host_pid() { wine "$tool" status "$service" 2>/dev/null | tr -d '\r' | sed -n 's/.*Host *process \([0-9]*\).*/\1/p'; }
state() { wine "$tool" list 2>/dev/null | tr -d '\r' | awk -v s="$service" '$1 == s { print $2 }'; }

"$here/build_msi.sh" 0.9.0 "$build/bin" "$work/low.msi" https://example.org/vexKeplow
"$here/build_msi.sh" 1.0.0 "$build/bin" "$work/high.msi" https://example.org/vexKeplow
low_code=$("$here/product_code.sh" 0.9.0)
high_code=$("$here/product_code.sh" 1.0.0)

# The tables that Wine does not act on, or not visibly.
table() { msiinfo export "$work/high.msi" "$1" | tr -d '\r'; }
check "upgrade code finds older versions (migrate) and detects newer ones" \
  grep -qx $'{6E1D2C44-5B0A-4F57-9C1E-3A8F0B7D4E21}\t\t1.0.0\t\t1\t\tWIX_UPGRADE_DETECTED' <(table Upgrade)
check "a newer version refuses the install, not the older one's removal" \
  grep -q $'^NOT WIX_DOWNGRADE_DETECTED OR Installed\t' <(table LaunchCondition)
check "PATH entry: system variable, appended, removed at uninstall" \
  grep -qx $'PathEntry\t=-\\*PATH\t\\[~\\];\\[INSTALLDIR\\]\tPathEntry' <(table Environment)
check "per-machine" grep -qx $'ALLUSERS\t1' <(table Property)
check "help link in Apps & features" grep -qx $'ARPHELPLINK\thttps://example.org/vexKeplow' <(table Property)
check "64-bit package" grep -qx 'Template: x64;1033' <(msiinfo suminfo "$work/high.msi" | tr -d '\r')
check "64-bit components" bash -c "msiinfo export '$work/high.msi' Component | tr -d '\r' | awk -F'\t' 'NR > 3 && !(\$4 == 256) { bad = 1 } END { exit bad }'"
check "service actions run deferred as LocalSystem from the package's own tool" \
  grep -qx $'VexStopHostServices\t3074\tTool\t__msi-stop-services "\\[INSTALLDIR\\]vexKeplow.exe"\t' <(table CustomAction)
check "services stop before the files change and start after; the old version goes last" bash -c \
  "msiinfo export '$work/high.msi' InstallExecuteSequence | tr -d '\r' | awk -F'\t' '{ s[\$1] = \$3 } END { exit !(s[\"InstallInitialize\"] < s[\"VexStartHostServicesOnRollback\"] && s[\"VexStartHostServicesOnRollback\"] < s[\"VexStopHostServices\"] && s[\"VexStopHostServices\"] < s[\"RemoveFiles\"] && s[\"InstallFiles\"] < s[\"VexStartHostServices\"] && s[\"VexStartHostServices\"] < s[\"InstallFinalize\"] && s[\"InstallFinalize\"] < s[\"RemoveExistingProducts\"]) }'"

# The downgrade first, against a fresh 1.0.0: Wine's removal of an older version during an
# upgrade also drops the newer one's upgrade-code registration, which Windows keeps.
code=$(msiexec /i "$work/high.msi" "$work/fresh.log")
check "install 1.0.0 succeeds ($code)" [ "$code" = 0 ]
code=$(msiexec /i "$work/low.msi" "$work/downgrade.log")
check "the downgrade to 0.9.0 is refused (1603: $code)" [ "$code" = "$(low 1603)" ]
check "... and leaves 1.0.0 in place" bash -c \
  "! wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$low_code' >/dev/null 2>&1 &&
   wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$high_code' >/dev/null 2>&1 &&
   test -f '$installed/vexKeplow.exe'"
code=$(msiexec /x "$work/high.msi" "$work/fresh-uninstall.log")
check "uninstall 1.0.0 without services succeeds ($code)" [ "$code" = 0 ]

code=$(msiexec /i "$work/low.msi" "$work/install.log")
check "install 0.9.0 succeeds ($code)" [ "$code" = 0 ]
for file in vexKeplow.exe vexKeplowctl.exe; do
  check "$file installed" cmp -s "$build/bin/$file" "$installed/$file"
done
for file in README.md admin-guide.md LICENSE; do check "$file installed" test -f "$installed/$file"; done
check "the folder is on the system PATH" grep -qF 'C:\Program Files\vexKeplow\' <(path_value)
check "Apps & features: version and publisher" bash -c \
  "wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$low_code' 2>/dev/null | tr -d '\r' | grep -q 'DisplayVersion.*0\\.9\\.0' &&
   wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$low_code' 2>/dev/null | tr -d '\r' | grep -q 'Publisher.*vexKeplow'"

wine "$tool" install "$service" --start demand --no-event-log -- "$(winepath -w "$build/bin/testchild.exe")" >/dev/null 2>&1
wine "$tool" start "$service" >/dev/null
check "a service installed by the installed tool runs" [ "$(state)" = RUNNING ]
before=$(host_pid)

code=$(msiexec /i "$work/high.msi" "$work/upgrade.log")
check "upgrade to 1.0.0 with the service running succeeds ($code)" [ "$code" = 0 ]
check "the service runs again after the upgrade" [ "$(state)" = RUNNING ]
after=$(host_pid)
check "... in a new host process ($before -> $after)" [ -n "$after" -a "$before" != "$after" ]
check "0.9.0 is gone, 1.0.0 is there" bash -c \
  "! wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$low_code' >/dev/null 2>&1 &&
   wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$high_code' >/dev/null 2>&1"
check "the record of stopped services is gone" bash -c "! wine reg query 'HKLM\\Software\\vexKeplow' >/dev/null 2>&1"
check "files in place after the upgrade" cmp -s "$build/bin/vexKeplow.exe" "$installed/vexKeplow.exe"
check "the folder is on PATH once" [ "$(path_value | grep -o 'C:\\Program Files\\vexKeplow\\' | wc -l)" = 1 ]

code=$(msiexec /x "$work/high.msi" "$work/refused.log")
# Windows answers 1603 for a failed custom action, Wine 1627.
check "the uninstall is refused while the service exists ($code)" \
  [ "$code" = "$(low 1603)" -o "$code" = "$(low 1627)" ]
check "... and leaves everything in place" test -f "$installed/vexKeplow.exe"

wine "$tool" remove "$service" >/dev/null
code=$(msiexec /x "$work/high.msi" "$work/uninstall.log")
check "the uninstall succeeds ($code)" [ "$code" = 0 ]
check "the folder is gone" test ! -e "$installed"
check "PATH no longer names it" bash -c "! grep -qi 'vexKeplow' <<<\"\$(wine reg query 'HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment' /v PATH 2>/dev/null)\""
check "Apps & features entry gone" bash -c \
  "! wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$high_code' >/dev/null 2>&1"

if [ "$failures" -ne 0 ]; then
  rm -rf "$build/msi-test-logs"
  mkdir -p "$build/msi-test-logs"
  cp "$work"/*.log "$build/msi-test-logs/"
  echo "$failures check(s) failed; Windows Installer's logs are in $build/msi-test-logs"
  exit 1
fi
echo "MSI install, upgrade, downgrade and uninstall: all checks passed"
