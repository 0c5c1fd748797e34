#!/usr/bin/env bash
# The vexKeplow demo: two services from one vexKeplow.exe in a private Wine prefix, shown
# through the SCM's own eyes, then a third installed and run with vexKeplowctl. Run it through `./dev demo`, which builds and prepares Wine.
set -euo pipefail

build=$1
bin=$build/bin
host=$(winepath -w "$bin/vexKeplow.exe")
program=$(winepath -w "$bin/testchild.exe")  # a small program with a window
by_registry=vexKeplowDemoRegistry
by_parameters=vexKeplowDemoParameters
by_tool=vexKeplowDemoTool
ctl=$bin/vexKeplowctl.exe

say() { printf '\n\033[1m%s\033[0m\n' "$*"; }
quote() {  # an argument as it is typed at a Windows prompt
  case "$1" in
    *[[:space:]\"]* | "") local inner=${1//\"/\\\"}; printf '"%s"' "$inner" ;;
    *) printf '%s' "$1" ;;
  esac
}
run() {  # shows a command as an administrator would type it, then its output
  local shown=("$(basename "$1" .exe)") arg
  for arg in "${@:2}"; do shown+=("$(quote "$arg")"); done
  printf '  > %s\n' "${shown[*]}"
  wine "$@" 2>&1 | tr -d '\r' | sed -e '/^$/d' -e 's/^/      /'
}
state_of() { wine sc query "$1" 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
wait_for_state() {  # name state seconds
  for _ in $(seq $((${3} * 10))); do
    [ "$(state_of "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
remove() { wine sc stop "$1" >/dev/null 2>&1 || true; wine sc delete "$1" >/dev/null 2>&1 || true; }

remove $by_registry
remove $by_parameters
remove $by_tool
trap 'remove $by_registry; remove $by_parameters; remove $by_tool' EXIT

say "1. One executable, two services"
echo "vexKeplow.exe is $host."
echo "The same file is installed twice, under two service names:"
run sc create $by_registry binpath= "\"$host\""
run sc create $by_parameters binpath= "\"$host\""

say "2. The first service's program comes from the registry"
echo "Its Parameters key holds the command line of the program to run:"
run reg add "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$by_registry\\Parameters" \
  /v Application /t REG_SZ /d "\"$program\" --windows 1 --exit-code 0" /f
run sc start $by_registry
wine "$bin/svcprobe.exe" wait-exit $by_registry 60000 >"$build/demo-exit.txt" 2>&1 &
watcher=$!
wait_for_state $by_registry RUNNING 15
echo "The SCM now sees the service running:"
run sc query $by_registry
echo "The host has started the configured program as its child:"
run "$bin/svcprobe.exe" children $by_registry
echo "An interrogation is answered with the state last reported:"
run "$bin/svcprobe.exe" interrogate $by_registry

say "3. Stopping it closes the program through its window"
run sc stop $by_registry
wait_for_state $by_registry STOPPED 15
echo "The program closed on WM_CLOSE; the service reports stopped:"
run sc query $by_registry
wait $watcher || true
echo "The host ended normally:"
sed 's/^/      /' "$build/demo-exit.txt"

say "4. The second service's program comes from its start parameters"
echo "It has no Application value; the program and its arguments are given to sc start."
echo "This program ends by itself after 4 seconds with exit code 3:"
run sc start $by_parameters "$program" --windows 1 --exit-after 4000 --exit-code 3
wine "$bin/svcprobe.exe" wait-exit $by_parameters 60000 >"$build/demo-exit.txt" 2>&1 &
watcher=$!
wait_for_state $by_parameters RUNNING 15
run "$bin/svcprobe.exe" children $by_parameters
echo "Waiting for the program to end by itself ..."
wait $watcher || true
echo "The host ended at once with the program's exit code:"
sed 's/^/      /' "$build/demo-exit.txt"
echo "On Windows the SCM now sees the service fail and applies its recovery settings"
echo "(sc failure ...). Wine's SCM does not notice a service process that ended without"
echo "reporting stopped, so it still shows its last state:"
run sc query $by_parameters

say "5. The same from one command: vexKeplowctl"
echo "vexKeplowctl installs the host beside it and quotes the program's arguments itself:"
run "$ctl" install $by_tool --description "vexKeplow demo" --stop-timeout 3000 -- \
  "$program" --windows 1 --exit-code 0 "an argument with blanks" 'say "hi"'
echo "show prints what is stored and a dry run of the next start, read by the host's own code:"
run "$ctl" show $by_tool
run "$ctl" start $by_tool
run "$ctl" status $by_tool
run "$ctl" list
echo "A program that cannot start: start says why, from the host's exit code."
run "$ctl" set $by_tool -- 'C:\Program Files\Missing\app.exe' --port 8080
run "$ctl" restart $by_tool || true
run "$ctl" remove $by_tool

say "6. Clean-up"
run sc delete $by_registry
run sc delete $by_parameters
trap - EXIT
say "Done."
