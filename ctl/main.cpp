// vexKeplowctl.exe: the administrator's companion of the vexKeplow service host.
#include <string>
#include <vector>

#include "ctl/tool.h"

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> arguments(argv + 1, argv + argc);
  return ctl::RunTool(arguments);
}
