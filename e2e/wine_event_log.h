// Events under Wine's SCM. Wine's event log stores nothing; it prints each insert of an error
// event as an "err:eventlog" line on the writing process's standard error. A service inherits
// that from services.exe, which ./dev starts with its standard error in the build folder's
// wine-stderr.log (VEX_WINE_STDERR_LOG): a test reads the host's lines there.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "testing/child_script.h"

namespace e2e {

inline std::optional<std::string> WineStderr() {
  return testing_support::ReadFileBytes(VEX_WINE_STDERR_LOG);
}

// Waits until the log holds an err:eventlog line with the text; false after the limit.
inline bool ErrorEventLine(const std::string& part) {
  for (int i = 0; i < 100; ++i) {
    const auto log = WineStderr();
    for (size_t at = 0; log && (at = log->find(part, at)) != std::string::npos; ++at) {
      const size_t line_start = log->rfind('\n', at);
      const std::string line = log->substr(line_start == std::string::npos ? 0 : line_start + 1,
                                           at - (line_start == std::string::npos ? 0 : line_start + 1));
      if (line.find("err:eventlog") != std::string::npos) return true;
    }
    Sleep(50);
  }
  return false;
}

}  // namespace e2e
