#include "testing/os_double.h"

namespace testing_support {

void OsDouble::ExitProcess(UINT code) {
  exit_code = code;
  throw ProcessExit{code};
}

void OsDouble::OutputDebugStringW(const wchar_t* text) {
  std::lock_guard lock(mutex_);
  debug_output_.emplace_back(text);
}

std::vector<std::wstring> OsDouble::DebugOutput() const {
  std::lock_guard lock(mutex_);
  return debug_output_;
}

}  // namespace testing_support
