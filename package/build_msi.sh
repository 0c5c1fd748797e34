#!/usr/bin/env bash
# Builds the vexKeplow MSI from two built executables and the repository's documents:
#   package/build_msi.sh VERSION BIN_DIR OUT.msi [HELP_URL]
# VERSION is the product version stamped into the package (major.minor.build); BIN_DIR holds
# vexKeplow.exe and vexKeplowctl.exe. The product code follows from the version, so the same
# version always has the same product code (the winget manifest names it) and a newer version
# is a major upgrade of an older one through the fixed upgrade code in vexKeplow.wxs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
[ $# -ge 3 ] || { echo "usage: $0 VERSION BIN_DIR OUT.msi [HELP_URL]" >&2; exit 2; }
version=$1 bin=$2 out=$3 help_url=${4:-}
[[ $version =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,5}$ ]] ||
  { echo "build_msi: version '$version' is not major.minor.build (at most 255.255.65535)" >&2; exit 2; }
case "$help_url" in ''|https://*) ;; *) echo "build_msi: the help link must be an https:// URL" >&2; exit 2 ;; esac
case "$help_url" in *[[:space:]\'\"\`\;]*) echo "build_msi: the help link holds a space or quote" >&2; exit 2 ;; esac
for exe in vexKeplow.exe vexKeplowctl.exe; do
  [ -f "$bin/$exe" ] || { echo "build_msi: $bin/$exe is missing" >&2; exit 1; }
done

product_code=$("$here/product_code.sh" "$version")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$bin/vexKeplow.exe" "$bin/vexKeplowctl.exe" "$stage/"
cp "$root/README.md" "$root/LICENSE" "$root/docs/admin-guide.md" "$stage/"
# The package code names this exact package: it follows from the version and the files.
package_code=$(cd "$stage" && sha256sum vexKeplow.exe vexKeplowctl.exe README.md LICENSE admin-guide.md |
  python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.NAMESPACE_OID, sys.stdin.read())).upper())')

(cd "$stage" && wixl -a x64 -D Version="$version" -D ProductCode="${product_code:1:36}" \
  -D PackageCode="$package_code" -o package.msi "$here/vexKeplow.wxs")

# What wixl does not write, as Windows Installer tables.
mkdir -p "$stage/tables/Binary"
cp "$bin/vexKeplowctl.exe" "$stage/tables/Binary/Tool.ibd"
{
  printf 'Name\tData\ns72\tv0\nBinary\tName\n'
  printf 'Tool\tTool.ibd\n'
} >"$stage/tables/Binary.idt"
# The folder appended to the system PATH ("=-*": set at install, taken out at uninstall, system
# variable; "[~];" appends to the existing value).
{
  printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tS255\ts72\nEnvironment\tEnvironment\n'
  printf 'PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tPathEntry\n'
} >"$stage/tables/Environment.idt"
# Services of the installed host across an upgrade and an uninstall, through hidden verbs of
# this package's own vexKeplowctl.exe (type 2: an executable in the Binary table, which Windows
# Installer extracts to its own folder, never one a user can write to).
#   3074 = 2 + 1024 deferred + 2048 no impersonation: runs as LocalSystem inside the script.
#   3394 = 3074 + 256 rollback + 64 exit code ignored: on rollback, start what was stopped.
#   2: immediate, as the user, before anything changes; a refusal fails the installation (the
#      downgrade check adds to the Upgrade table's, which some Windows Installer versions (Wine's)
#      cannot evaluate).
# The two refusals are named for what they mean: Windows Installer shows a failed action's name.
ca_remove='VexRemoveRefused_RemoveTheHostServicesFirst'
ca_downgrade='VexInstallRefused_ANewerVersionIsInstalled'
{
  printf 'Action\tType\tSource\tTarget\tExtendedType\ns72\ti2\tS72\tS255\tI4\nCustomAction\tAction\n'
  printf '%s\t2\tTool\t__msi-refuse-remove "[INSTALLDIR]vexKeplow.exe" [UpgradeCode] [ProductCode]\t\n' "$ca_remove"
  printf '%s\t2\tTool\t__msi-refuse-downgrade [UpgradeCode] [ProductVersion]\t\n' "$ca_downgrade"
  printf 'VexStartHostServicesOnRollback\t3394\tTool\t__msi-start-services\t\n'
  printf 'VexStopHostServices\t3074\tTool\t__msi-stop-services "[INSTALLDIR]vexKeplow.exe"\t\n'
  printf 'VexStartHostServices\t3074\tTool\t__msi-start-services\t\n'
} >"$stage/tables/CustomAction.idt"
# (an .idt file's stream columns name files relative to the current folder)
for table in Binary Environment CustomAction; do
  (cd "$stage/tables" && msibuild ../package.msi -i "$table.idt")
done
# The old version goes after this one is installed: the files of both are the same components, so
# its removal takes only what this version no longer has (Windows Installer counts each
# component's products), and a failure of this installation leaves the old one untouched.
msibuild "$stage/package.msi" -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 6700 WHERE \`Action\` = 'RemoveExistingProducts'"
# The older version, removed by the newer one, must not be stopped by the newer one's presence.
downgrade=$(msiinfo export "$stage/package.msi" LaunchCondition | tr -d '\r' |
  sed -n 's/^NOT WIX_DOWNGRADE_DETECTED\t//p')
[ -n "$downgrade" ] || { echo "build_msi: wixl wrote no downgrade condition" >&2; exit 1; }
msibuild "$stage/package.msi" -q "DELETE FROM \`LaunchCondition\` WHERE \`Condition\` = 'NOT WIX_DOWNGRADE_DETECTED'"
msibuild "$stage/package.msi" -q "INSERT INTO \`LaunchCondition\` (\`Condition\`, \`Description\`) VALUES ('NOT WIX_DOWNGRADE_DETECTED OR Installed', '$downgrade')"
while IFS='|' read -r action condition sequence; do
  if [ -n "$condition" ]; then
    msibuild "$stage/package.msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$action', '$condition', $sequence)"
  else
    msibuild "$stage/package.msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('$action', $sequence)"
  fi
done <<ROWS
$ca_downgrade|NOT Installed|1440
$ca_remove|REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE|1450
VexStartHostServicesOnRollback|NOT REMOVE="ALL"|1510
VexStopHostServices|NOT REMOVE="ALL"|1520
RemoveEnvironmentStrings||3300
WriteEnvironmentStrings||5200
VexStartHostServices|NOT REMOVE="ALL"|6590
ROWS
if [ -n "$help_url" ]; then
  for property in ARPHELPLINK ARPURLINFOABOUT; do
    msibuild "$stage/package.msi" -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('$property', '$help_url')"
  done
fi
mkdir -p "$(dirname "$out")"
mv "$stage/package.msi" "$out"
