// The service's configured program: the Application value under the service's Parameters key.
#pragma once

#include <string>

namespace config {

// Reads HKLM\SYSTEM\CurrentControlSet\Services\<ServiceName>\Parameters, value Application.
// When the value exists, ApplicationPath and ApplicationParams are replaced with what it holds;
// when the key or the value is missing, both are left as they are. A key or value that the
// registry refuses to read for any other reason throws EOSError with the registry's code (and
// names the key in the debugger output); a value that cannot be used throws std::runtime_error.
void ReadConfiguration(const std::wstring& ServiceName, std::wstring& ApplicationPath,
                       std::wstring& ApplicationParams);

}  // namespace config
