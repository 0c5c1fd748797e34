// A program path and its parameters as Windows takes them when the host starts the program: the
// file it looks for, whether the path is relative, and the arguments the program receives.
#pragma once

#include <string>
#include <vector>

namespace ctl {

// The file CreateProcessW looks for when given this program path in quotes: ".exe" is added
// to a name without an extension.
std::wstring FileWindowsTries(const std::wstring& program);
bool IsRelativePath(const std::wstring& path);

// The parameters split as the program's command line will be split: CommandLineToArgvW applied
// to the whole command line the host builds, its first element (the program) left out.
std::vector<std::wstring> SplitAsProgram(const std::wstring& program, const std::wstring& params);

}  // namespace ctl
