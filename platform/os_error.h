// Errors of the host: a failed Windows call travels as EOSError with its error code;
// every other failure is a plain std::runtime_error (or std::bad_alloc) without one.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace platform {

class EOSError : public std::runtime_error {
 public:
  explicit EOSError(DWORD error_code);
  const DWORD ErrorCode;
};

// Throws an EOSError with the calling thread's last Windows error (0 when there is none).
[[noreturn]] void ThrowLastError();

// The system's text for a Windows error code, without its closing full stop and line end;
// empty when the system has no text for the code.
std::wstring SystemErrorText(DWORD code);

}  // namespace platform
