/*
 * Turns Windows error codes into exceptions and readable text, with the system calls made through
 * Os() so that a test can put a double in their place.
 */
#include "platform/os_error.h"

#include "platform/win_api.h"

namespace platform {

EOSError::EOSError(DWORD error_code)
    : std::runtime_error("Windows error " + std::to_string(error_code)), ErrorCode(error_code) {}

// The code is read before the exception's message is built, so allocations there cannot overwrite
// it.
void ThrowLastError() { throw EOSError(Os().GetLastError()); }

std::wstring SystemErrorText(DWORD code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer through this argument.
  const DWORD length = Os().FormatMessageW(kFlags, nullptr, code, 0,
                                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  // Still null when the lookup failed; then there is nothing to copy or free.
  if (buffer != nullptr) {
    text.assign(buffer, length);
    Os().LocalFree(buffer);
  }
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return text;
}

}  // namespace platform
