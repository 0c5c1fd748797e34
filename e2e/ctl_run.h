// vexKeplowctl.exe run as a process by the end-to-end tests, as an administrator runs it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

struct CtlRun {
  DWORD code = 0xFFFFFFFF;
  std::wstring out, err;  // every line, each closed by "\n"
};

// Runs vexKeplowctl.exe (beside the test) with these arguments, its output and errors
// redirected to files (so it writes UTF-8), and waits for its end.
CtlRun Ctl(const std::vector<std::wstring>& arguments);

// `vexKeplowctl start NAME ARGUMENTS...` for a test whose subject is not the start itself: a start
// that meets Wine's rare refused child start is made again.
CtlRun CtlStart(const std::wstring& name, const std::vector<std::wstring>& arguments = {});

}  // namespace e2e
