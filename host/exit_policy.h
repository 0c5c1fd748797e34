// How a failure ends the host.
#pragma once

#include <windows.h>

#include <exception>

namespace host {

// The exit code of a failure that carries no Windows error code (E_UNEXPECTED).
constexpr DWORD kUnexpectedFailure = 0x8000FFFF;

// Ends the process at once: with the ErrorCode of an EOSError, else with kUnexpectedFailure.
// No report, no output, no clean-up, no waiting for other threads.
[[noreturn]] void ExitOnException(std::exception_ptr error);

}  // namespace host
