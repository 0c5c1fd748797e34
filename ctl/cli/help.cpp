/*
 * Holds the text of each help page and reads the tool's version. VerbHelp picks a page by verb and
 * falls back to GeneralHelp for a verb without one; both only widen fixed literals, so they need
 * no service, rights or earlier call. VersionText is different: it asks Windows for the version
 * resource of the running executable and throws a Failure when a step does not succeed. The pages
 * are plain text with no link to the parser, so a change to an option has to be made in both
 * places.
 */
#include "ctl/cli/help.h"

#include <string_view>
#include <vector>

#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "platform/admin_api.h"

namespace ctl {
namespace {

// The help texts are plain ASCII: kept as narrow literals, they take half the bytes in the
// executable, and are widened only when printed.
std::wstring AsciiText(std::string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// The exit code rule at the end of this page holds for the whole tool; a page in VerbHelp spells
// out codes only where its verb has more to say about them.
std::wstring GeneralHelp() {
  // A raw literal keeps line breaks, quotes and single backslashes as typed. The text therefore
  // begins right after the opening parenthesis, or the page would start with an empty line, and a
  // closing parenthesis directly followed by a double quote would end the literal early.
  return AsciiText(R"(vexKeplowctl: install, configure, check and run vexKeplow services.

Usage: vexKeplowctl COMMAND [NAME] [options]
  install NAME [options] -- PROGRAM [ARGUMENTS...]
                  create a service that runs PROGRAM with exactly ARGUMENTS
  set NAME [options] [-- PROGRAM [ARGUMENTS...]]
                  change a service's configuration or program
  show NAME       its configuration, and a dry run of its next start (--json)
  status NAME     state, host and program process ids, time running (--json)
  start NAME      start it, wait for running, watch it 3 s (says why it fails)
  stop NAME       stop it and wait for stopped
  restart NAME    stop, then start
  remove NAME     stop it, delete the service and its Parameters key
  list            every service run by a vexKeplow.exe (--json)
  events NAME     its latest host events from the Application log
  selftest        prove the host on this machine with a temporary service (--json)
  export NAME... | --all   services' configurations as one JSON document
  apply FILE      make services as FILE describes (--what-if, --json)
  --version       the tool's version
  COMMAND --help  the options of one command

Changes need an elevated prompt (Run as administrator). On an error, one line on
standard error names the service and the cause; the exit code is the Windows error
code (87 for a mistake in the command line, 0 on success).
)");
}

// Each page is returned from its own case, so none runs on into the next. Without a default, a
// compiler that warns about unhandled enumerators can point to a new verb that has no page.
std::wstring VerbHelp(Verb verb) {
  switch (verb) {
    case Verb::Install:
      // AsciiText copies the characters without filling in pieces, so %NAME% is printed as it
      // stands. The page offers no --clear, since the parser refuses it for install, and it sends
      // the reader to the page of set for the less common values.
      return AsciiText(R"(Usage: vexKeplowctl install NAME [options] -- PROGRAM [ARGUMENTS...]
Creates an own-process service running the vexKeplow.exe beside this tool, which
runs PROGRAM with exactly ARGUMENTS (quoted for you; a relative PROGRAM is made
absolute from the current folder). A service NAME that exists is an error (1073).
  --display-name TEXT  --description TEXT   shown in the Services console
  --start auto|delayed|demand|disabled    start type (default auto)
  --account ACCOUNT        LocalSystem (default), LocalService, NetworkService,
                           NT SERVICE\NAME, managed DOMAIN\NAME$; any other's password
                           is asked for on the console, never from the command line
  --restart-delay MS       restart MS ms after a failure (default 5000; count reset
                           daily)  --no-restart: no recovery actions
  --preshutdown-timeout MS Windows' wait for the stop at shutdown (default: the
                           worst-case stop + 5 s); --no-preshutdown: no such stop
  --host PATH              another vexKeplow.exe  --depends-on NAME: runs first
  --env NAME=VALUE         a variable for the program (repeatable, in order; NAME=
                           removes it; %NAME% expands from the entries before)
Optional Parameters values (left out: the host's default; more: set --help):
  --working-directory DIR  --output-file FILE  --error-file FILE  --priority CLASS
  --output-rotate-bytes N  --output-rotate-minutes N  --output-keep-files N
  --output-timestamps  --stop-ctrl-c  --stop-process-tree  --stop-timeout MS
  --health-command CMD  --memory-limit MB  --start-gate CMD  --affinity LIST
  --no-event-log  --no-stop-ctrl-c  --no-stop-process-tree  (each on unless given)
Example:
  vexKeplowctl install MyApp -- "C:\Program Files\MyApp\myapp.exe" --port 8080
)");
    case Verb::Set:
      // Not simply install's list: --clear and --unset-env appear only here, while
      // --no-preshutdown and --no-stop-ctrl-c are left out because the parser refuses them for
      // set. Turning the stop at shutdown off is written --clear stop-on-preshutdown instead.
      return AsciiText(R"(Usage: vexKeplowctl set NAME [options] [-- PROGRAM [ARGUMENTS...]]
Changes only what is given; the host reads Parameters at its next start.
  -- PROGRAM [ARGUMENTS...]  the program to run, quoted as by install
  --display-name TEXT  --description TEXT  --start auto|delayed|demand|disabled
  --account ACCOUNT    (a password, where needed, is asked for on the console)
  --restart-delay MS  --no-restart  --host PATH  --stop-on-preshutdown
  --preshutdown-timeout MS  (else kept in step with the stop values)
  --working-directory DIR  --output-file FILE  --error-file FILE
  --output-rotate-bytes N  --output-keep-files N  --output-rotate-minutes N
  --output-timestamps  --stop-ctrl-c  --stop-process-tree  --stop-timeout MS
  --start-gate CMD  --start-gate-timeout S  --affinity LIST  --priority CLASS
  --stop-command CMD  --post-start-command CMD  --post-stop-command CMD
  --hook-timeout S  --health-command CMD  --health-interval S  --health-timeout S
  --health-failures N  --memory-limit MB  --success-exit-codes CODES
  --program-restart  --program-restart-delay MS  --program-restart-max-delay MS
  --program-restart-reset S  --program-restart-limit N  --dump-folder DIR
  --dump-full-memory  --dump-keep-files N  (DIR: a folder that exists)
  (CLASS: idle, below-normal, normal, above-normal, high; LIST: processors, 0-3,6)
  --env NAME=VALUE  replaces NAME's entry in the program's environment, or adds it
  --unset-env NAME  removes NAME's entry  --depends-on NAME (replaces the list)
  --clear OPTION       remove an optional value again, e.g. --clear stop-timeout;
                       --clear env, --clear depends-on remove all entries
Example:
  vexKeplowctl set MyApp --stop-timeout 15000 --clear working-directory
)");
    case Verb::Show:
      // The warnings are listed one by one, so a check that is added or dropped has to be changed
      // here by hand. There is no --wait, which the parser does not know for show.
      return AsciiText(R"(Usage: vexKeplowctl show NAME [--json]
Shows the service's binary path (and whether it is this host), start type,
account, recovery and every Parameters value with its type; then a dry run of
the next start, read by the host's own code: the program path as the host will
expand it, each argument as the program will receive it, whether the file
exists, the worst-case stop against the time Windows gives it at shutdown,
and a WARNING for each trap (an unquoted path with blanks and the file
Windows would try instead, a relative path, a missing file, a value of the
wrong type or out of range, a binary that is not this host, a stop longer
than that time, a dependency that does not exist, an environment entry that
looks like a secret). The dry run shows each environment entry as the program
will see it. Then whether the Parameters key is private (a WARNING when neither
the service's account nor its service SID may read it), and a WARNING for
each account besides SYSTEM, Administrators and their members, TrustedInstaller
and the service's own that may change the program, the host, the working
folder, the output folders or a folder above them, with its rights.
  --json   one JSON document on standard output (fields: see the guide)
)");
    case Verb::Status:
      return AsciiText(R"(Usage: vexKeplowctl status NAME [--json]
Shows the state, the host's process id, the program's process id and how long
the host has run; for a service that stopped or a host that ended, its exit
code and what it means (the program's own when it ended by itself). With
ProgramRestart: the restarts since the service started, the program's last end
and, while the host waits, when its next start is due.
  --json   one JSON document on standard output (fields: see the guide)
)");
    case Verb::Start:
      // The 3 s of watching count within the wait and not on top of it: --wait 10 gives 10 s for
      // starting and watching together, not 13.
      return AsciiText(R"(Usage: vexKeplowctl start NAME [--wait SECONDS]
Starts the service and waits (default 30 s) until it runs, then watches it for
3 s more within that wait: a program that ends at once fails the start with its
exit code, after the last lines of its output files (at most 10, each cut at
200 characters). When the host ends before it runs, says why: its exit code and
meaning (2: program not found, 5: access denied, ...); when it was gone too soon
to read, the cause that the dry run of show finds; when a dependency failed
(1068), which one and its state. While the SCM's database is locked (1055, as
at boot) or it does not know a service just created (1060), tries again within
the wait.
Exit codes: 0 running, 1067 the host or program ended, 1053 time-out.
)");
    case Verb::Stop:
      // The default depends on the service: a worst case of 20 s makes the wait 25 s. The parser
      // still puts 30 into wait_seconds for a stop without --wait, so that number must not be
      // taken for the default described here; wait_given tells the difference.
      return AsciiText(R"(Usage: vexKeplowctl stop NAME [--wait SECONDS]
Stops the service and waits until it has stopped: by default as long as its
worst-case stop (from its stop values) plus 5 s; 1053 when the time passes.
A service that is not running is not an error; one still starting or already
stopping is waited for.
)");
    case Verb::Restart:
      // A single --wait counts for each half separately, so --wait 10 can take up to 20 s in all.
      return AsciiText(R"(Usage: vexKeplowctl restart NAME [--wait SECONDS]
Stops the service (if it runs), then starts it and watches it as start does,
each with its own wait (the stop's as for stop, the start's as for start).
A locked SCM database (1055) is waited out as start does.
)");
    case Verb::Remove:
      // The stop comes first because Windows only marks a running service for deletion: it stays
      // in the SCM's database until it has stopped and its open handles are closed.
      return AsciiText(R"(Usage: vexKeplowctl remove NAME [--wait SECONDS]
Stops the service (waiting as stop does), deletes it and its Parameters key,
and its event source unless that belongs to another program.
)");
    case Verb::List:
      return AsciiText(R"(Usage: vexKeplowctl list [--json]
Lists every service whose binary is a vexKeplow.exe: name, state, program.
  --json   one JSON document on standard output (fields: see the guide)
)");
    case Verb::Events:
      return AsciiText(R"(Usage: vexKeplowctl events NAME [--last N]
Prints the service's latest N events (default 10) from the Application log,
newest first: time, level, ID and text. The host writes them when EventLog is
on; the IDs are listed in the admin guide.
)");
    case Verb::Selftest:
      // Exit code 1 is an exception to the rule on the general page: here it means that a check
      // failed and is not a Windows error code. 5 and 1223 keep their Windows meaning, access
      // denied and cancelled by the user.
      return AsciiText(R"(Usage: vexKeplowctl selftest [--json] [--keep] [--host PATH]
Installs a temporary service (vexKeplow-selftest-...) as install would, under its
own virtual account, with a copy of this tool as its program, and checks that
the account may run the host. Then checks through the SCM
what an administrator relies on: the start, the program's folder, environment,
arguments and account, the output file and its rotation, the stops (window,
Ctrl+C, process tree, progress), the program's own end and its event, show's
dry run, the private Parameters key, and what install wrote. One line per check:
PASS, FAIL (the step, the system's text and code) or SKIP (why). Then removes
everything it created, also after Ctrl+C, and reads back that it is gone; when
the console is closed, what the program holds goes at the next restart. First
removes what earlier runs left (their services and folders, known by more than
the name).
  --json       one JSON document on standard output (fields: see the guide)
  --keep       leave the service and its folder for inspection, and list them
  --host PATH  the vexKeplow.exe to test (default: the one beside this tool)
Needs an elevated prompt (5 otherwise). Exit codes: 0 no check failed, 1 one
did, 1223 interrupted, another Windows error code when it could not run.
)");
    case Verb::Export:
      // The output is JSON already, so there is no --json, and the parser refuses it. Names and
      // --all exclude each other, which the bar in the usage line stands for. The optional members
      // get their names from MemberFor, so a new option brings its own, as --hook-timeout gives
      // hookTimeout.
      return AsciiText(R"(Usage: vexKeplowctl export NAME... | --all
Writes one JSON document, {"services": [...]}, one object per service with all
that install and set write: name, displayName, description, startType,
account (never a password), host, program, arguments, dependsOn, recovery,
preshutdownTimeout, environment, and each optional value named as its option
in camelCase (stopTimeout; switches as true or false). A member left out is a
value that is not set. --all: every service run by a vexKeplow.exe.
)");
    case Verb::Apply:
      // Leaving something out has three meanings, and the page must keep them apart. An optional
      // value such as stopTimeout is removed, a service setting such as startType is kept, and a
      // switch that install turns on is on again unless the document says false.
      return AsciiText(R"(Usage: vexKeplowctl apply FILE [--what-if] [--json]
Makes each service of FILE (export's document; - reads standard input) exactly
as described: creates a missing one as install does, changes only what
differs, removes optional values and environment the document leaves out
(left-out switches that install turns on are on; false turns them off), keeps
service settings it leaves out. Services it does not name are never touched.
Prints "NAME: created", "NAME: SETTING FROM -> TO" or "NAME: unchanged".
Nothing changes unless the whole document is valid; a "password" member is
refused (apply asks for a new account's password on the console). A service
that fails part-way is put back as it was. Exit code 0 when applied.
  --what-if  print the changes, make none
  --json     {"changed": BOOL, "services": [{"name", "created", "changes":
             [{"setting", "from", "to"}]}]}
)");
    // These two have no page of their own. They are named all the same, so that the switch covers
    // them openly and the general page below answers for them.
    case Verb::Help:
    case Verb::Version:
      break;
  }
  // A value outside the enum ends up here too, so the caller gets a text in each case.
  return GeneralHelp();
}

// The version comes from the resource of the executable that is running, so it is that file's own.
// Each step needs the one before: the path, the size of the version data, the data itself, then
// the string inside it. A step that fails throws, so the later ones need no further checks.
std::wstring VersionText() {
  auto& admin = platform::Admin();
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = admin.GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
  // A path that does not fit is cut off and reported with the buffer's full size. MAX_PATH is 260,
  // so a result of 260 is a failure as much as 0 is, and 259 characters are the most that pass.
  // Windows sets the last error in both cases.
  if (length == 0 || length >= MAX_PATH) FailLast(L"cannot find vexKeplowctl.exe");
  path.resize(length);
  // The call has this out parameter for historical reasons and only sets it to zero.
  DWORD ignored = 0;
  const DWORD size = admin.GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) FailLast(L"no version resource");
  // The version pointer below is set to a place inside this buffer, with no copy made, so data has
  // to live until the last line has built its text.
  std::vector<BYTE> data(size);
  if (!admin.GetFileVersionInfoW(path.c_str(), size, data.data())) FailLast(L"no version resource");
  wchar_t* version = nullptr;
  UINT chars = 0;
  // The block name is a language and a code page in hex: 0409 is U.S. English and 04B0 is 1200,
  // Unicode. A resource with its strings under another pair is not found. An empty value is no
  // failed call and leaves no last error, so both cases report one fixed code.
  if (!admin.VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                            reinterpret_cast<void**>(&version), &chars) ||
      chars == 0)
    FailWith(ERROR_RESOURCE_TYPE_NOT_FOUND, L"no version in the version resource");
  // For a string, the count includes the terminating zero: "1.2.3" is reported as 6 and 5
  // characters are printed. The check for 0 above also keeps this unsigned subtraction from
  // wrapping around to a huge length.
  return Text("vexKeplowctl %1", std::wstring_view(version, chars - 1));
}

}  // namespace ctl
