// The last lines of a program's output file, for a start that failed because the program ended
// at once: such a program says why in its output. Bounded in bytes read, lines and characters
// per line; decoded from UTF-16, UTF-8 or the ANSI code page; control characters made harmless;
// so that no file (a huge line, binary data, a file in use) can flood or garble the console.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ctl {

inline constexpr DWORD kTailBytes = 4096;      // read from the file's end, at most
inline constexpr size_t kTailLines = 10;       // lines shown, at most
inline constexpr size_t kTailLineChars = 200;  // characters of a line shown, at most

struct OutputTail {
  std::vector<std::wstring> lines;  // oldest first, each safe to print
  std::wstring note;                // why nothing is shown ("" when lines are)
  FILETIME written = {};            // the file's last write, when it was read
};

OutputTail ReadOutputTail(const std::wstring& path);

}  // namespace ctl
