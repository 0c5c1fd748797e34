// The services a service depends on: written with install and set, shown with their state, and
// named when a start fails because one of them did not start.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ctl {

// The list as CreateServiceW and ChangeServiceConfigW take it: each name with its NUL, then
// one more NUL. An empty list ("\0\0") removes every dependency.
std::wstring DependencyList(const std::vector<std::wstring>& names);

struct DependencyState {
  std::wstring name;
  bool group = false;   // a load-order group ("+name"): it has no state of its own
  bool exists = true;
  DWORD state = 0;      // SERVICE_RUNNING, ...; 0 when unknown
  DWORD exit_code = 0;  // its last exit code, when stopped
  std::wstring problem; // why the state cannot be read; "" when it was read
};

// Each dependency's state, through the SCM.
std::vector<DependencyState> ReadDependencyStates(SC_HANDLE manager,
                                                  const std::vector<std::wstring>& names);

// A WARNING for each dependency that does not exist: the service cannot start until it does.
void WarnOfMissingDependencies(const std::vector<DependencyState>& states,
                               std::vector<std::wstring>& warnings);

// "RUNNING", "STOPPED (exit code 1077)", "does not exist", "a load-order group", ...
std::wstring DescribeDependency(const DependencyState& dependency);

// Throws the Failure for a start that the SCM refused with this code: for 1068 (a dependency
// failed) it names the dependency that did not start and its state.
[[noreturn]] void FailStartRefused(const std::wstring& service, DWORD error);

}  // namespace ctl
