// A service's own SID, NT SERVICE\<name>, and the one spelling of a service's name that both the
// host and vexKeplowctl build object names from: service names are not case-sensitive, object
// names and SIDs made from them are.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

// The name upper-cased as Windows upper-cases it for the service SID (invariant locale).
std::wstring CanonicalServiceName(const std::wstring& service);

// "S-1-5-80-..." for the service name, computed as Windows computes it (no lookup, so it is
// known before the service exists and on systems that cannot look it up): the SHA-1 of the
// upper-cased name in UTF-16LE, read as five little-endian sub-authorities.
std::wstring ServiceSid(const std::wstring& service);
// The same SID in binary form.
std::vector<BYTE> ServiceSidBytes(const std::wstring& service);

}  // namespace platform
