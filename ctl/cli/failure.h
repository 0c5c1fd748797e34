// How vexKeplowctl fails: a Windows error code (the tool's exit code) with one line of text,
// or a mistake in the command line (exit code 87, ERROR_INVALID_PARAMETER).
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace ctl {

struct Failure : std::runtime_error {
  Failure(DWORD code, std::wstring text)
      : std::runtime_error("vexKeplowctl failure"), Code(code), Text(std::move(text)) {}
  DWORD Code;
  std::wstring Text;  // the whole message after "vexKeplowctl: <service>: "
};

struct UsageError : std::runtime_error {
  explicit UsageError(std::wstring text)
      : std::runtime_error("vexKeplowctl usage"), Text(std::move(text)) {}
  std::wstring Text;
};

// "<context>: <system text> (<code>)", or without the context when it is empty.
std::wstring DescribeError(DWORD code, std::wstring_view context = {});

// A Failure for this Windows error code, its text from DescribeError.
Failure WindowsFailure(DWORD code, std::wstring_view context = {});
[[noreturn]] void FailWith(DWORD code, std::wstring_view context = {});
// The calling thread's last error.
[[noreturn]] void FailLast(std::wstring_view context = {});

// The line written to standard error: "vexKeplowctl: <service>: <text>", with the advice to
// use an elevated prompt when access was denied and the tool does not run elevated (or cannot
// tell).
std::wstring ErrorLine(const std::wstring& service, const Failure& failure);

// What an exit code of the host means, in the words of the README's table; empty when it is no
// code of the host's own (then it is the program's exit code or a Windows error).
std::wstring HostExitMeaning(DWORD code);

}  // namespace ctl
