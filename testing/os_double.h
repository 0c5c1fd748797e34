// The test double of the platform layer: real Windows, except that the process never really
// ends (ExitProcess throws ProcessExit) and debugger output is recorded. Tests derive from it
// and override the single operations whose failure they need.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win_api.h"

namespace testing_support {

// What the double's ExitProcess throws in place of ending the test process.
struct ProcessExit {
  UINT code;
};

class OsDouble : public platform::RealWinApi {
 public:
  [[noreturn]] void ExitProcess(UINT code) override;
  void OutputDebugStringW(const wchar_t* text) override;
  std::vector<std::wstring> DebugOutput() const;
  // The code of the last ExitProcess call on any thread, -1 while there was none.
  std::atomic<int64_t> exit_code{-1};

 private:
  mutable std::mutex mutex_;
  std::vector<std::wstring> debug_output_;
};

}  // namespace testing_support
