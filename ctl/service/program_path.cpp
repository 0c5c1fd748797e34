/*
 * Works on program paths as text, without looking at the disk: it adds a missing extension, tells
 * a relative path from an absolute one and splits parameters into arguments through
 * CommandLineToArgvW.
 */
#include "ctl/service/program_path.h"

#include <windows.h>

#include "ctl/cli/text_format.h"
#include "platform/admin_api.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

// A dot counts only after the last slash: "C:\v1.2\tool" has no extension, while "tool." has one.
bool HasExtension(const std::wstring& path) {
  const size_t dot = path.find_last_of(L'.');
  const size_t slash = path.find_last_of(L"\\/");
  return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

}  // namespace

std::wstring FileWindowsTries(const std::wstring& program) {
  return HasExtension(program) ? program : Text("%1.exe", program);
}

// A path that still depends on the current drive or folder is relative too: "C:tool.exe" and
// "\tool.exe" both give true.
bool IsRelativePath(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool unc = path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
                   (path[1] == L'\\' || path[1] == L'/');
  return !drive && !unc;
}

std::vector<std::wstring> SplitAsProgram(const std::wstring& program, const std::wstring& params) {
  const std::wstring command_line = Text("\"%1\" %2", program, params);
  int count = 0;
  wchar_t** argv = platform::Admin().CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::wstring> arguments;
  if (argv == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(argv[i]);
  platform::Os().LocalFree(argv);
  return arguments;
}

}  // namespace ctl
