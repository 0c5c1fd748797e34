// A dry run of a service's next start: the host's own reading and splitting code applied to the
// service's Parameters key, with the traps an administrator falls into found and named.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ctl {

// A ProgramEnvironment entry and the variable the program will see from it.
struct EnvironmentEntry {
  std::wstring entry;  // as stored
  std::wstring name;
  std::wstring value;  // expanded; "" when the entry removes the variable
  bool removed = false;
};

// A check command (HealthCommand or StartGateCommand) as the host will start it.
struct CommandDryRun {
  std::wstring value;              // the value's name
  std::wstring program;            // its program path, expanded
  std::wstring params;
  std::vector<std::wstring> argv;  // the parameters as the command receives them
  std::wstring tried_file;         // "" for a relative path
  bool program_exists = false;
};

struct DryRun {
  bool has_application = false;
  std::wstring program;            // the program path as the host reads and expands it
  std::wstring params;             // what the host hands on after it
  std::vector<std::wstring> argv;  // those parameters as the program receives them
  std::wstring tried_file;         // the file Windows looks for ("" for a relative path)
  bool program_exists = false;
  // The ProgramEnvironment entries in order, each with its variable as the program will see it
  // (expanded from this tool's environment: the service's own may differ where an entry uses
  // a variable that the service's account sets otherwise).
  std::vector<EnvironmentEntry> environment;
  std::vector<CommandDryRun> commands;  // the configured check commands, in the values' order
  // ProcessPriority and ProcessAffinity as the host will set them ("below-normal", "0-3,6");
  // "" when the value is absent or unusable (then a warning says why).
  std::wstring priority, processors;
  std::vector<std::wstring> warnings;
  // The exit code the host would end with at the next start, and why; 0 when none is foreseen.
  DWORD host_exit = 0;
  std::wstring cause;
};

DryRun RunDry(const std::wstring& service);

}  // namespace ctl
