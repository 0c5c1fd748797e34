// What earlier self-tests left behind: a console closed mid-test, a session that ended, a
// service the SCM kept marked for deletion. Found by more than the name, which anyone with the
// right could give a service or a folder: only what this tool made is removed.
#pragma once

#include <string>
#include <vector>

namespace ctl::selftest {

struct LeftoverSweep {
  std::vector<std::wstring> removed;   // the names whose remains were removed
  std::vector<std::wstring> problems;  // what could not be removed, with the system's text
};

// A service is an earlier self-test's when its name has the self-test's form, its binary is a
// vexKeplow host, its account is its own virtual account and its description the self-test's;
// a folder of %ProgramData% without a service, when its name has that form, it is owned by
// SYSTEM or Administrators and nobody but those and the service's SID holds any right on it.
// Either is left alone while the process its name carries may still run (another self-test).
LeftoverSweep RemoveLeftovers();

}  // namespace ctl::selftest
