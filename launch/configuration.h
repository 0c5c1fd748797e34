// The service's configured program: the Application value under the service's Parameters key.
#pragma once

#include <string>

namespace launch {

// Reads HKLM\SYSTEM\CurrentControlSet\Services\<ServiceName>\Parameters, value Application.
// When the value exists, ApplicationPath and ApplicationParams are replaced with what it holds;
// when the key or the value is missing, both are left as they are. A value that cannot be
// used throws std::runtime_error (never an EOSError).
void ReadConfiguration(const std::wstring& ServiceName, std::wstring& ApplicationPath,
                       std::wstring& ApplicationParams);

}  // namespace launch
