// The service's Parameters key, where its configuration lives, and how a configuration that
// cannot be used is reported.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_handle.h"

namespace config {

// SYSTEM\CurrentControlSet\Services\<ServiceName>\Parameters, under HKEY_LOCAL_MACHINE.
std::wstring ParametersKeyPath(const std::wstring& ServiceName);

// True for the registry's answers that mean "not there": a missing key or value is no
// configuration, every other refusal is an error.
bool IsNotFound(LSTATUS status);

// Opens the key read-only. Empty when it does not exist; any other refusal (access denied, ...)
// fails through FailConfiguration with the registry's code.
platform::UniqueRegistryKey OpenParametersKey(const std::wstring& ServiceName);

// Reads the data of a value whose size query gave Size bytes, as UTF-16 text: the whole units
// read, up to the first NUL (all of them when there is none). Type receives the stored type,
// whatever it is; the registry's status is returned, and Text is set only on success.
LSTATUS ReadValueText(HKEY key, const wchar_t* name, DWORD size, DWORD& type, std::wstring& text);

// Reads a REG_MULTI_SZ value whose size query gave Size bytes: each string in order, up to the
// empty string or the two NULs that end the list (a list stored without them ends with the data).
LSTATUS ReadValueStrings(HKEY key, const wchar_t* name, DWORD size,
                         std::vector<std::wstring>& strings);

// A configuration that cannot be used: the code the host ends with, and what was wrong in words
// ("the value StopTimeout of HKLM\... must be REG_DWORD from 100 to 600000").
class EConfigurationError : public platform::EOSError {
 public:
  EConfigurationError(DWORD code, std::wstring what) : EOSError(code), What(std::move(what)) {}
  const std::wstring What;
};

// Writes "vexKeplow: <what>: <system text> (<code>)" to the debugger output, then throws an
// EConfigurationError with the code and what, so that the host ends with the code.
[[noreturn]] void FailConfiguration(const std::wstring& what, DWORD code);

}  // namespace config
