// A service's own SID, NT SERVICE\<name>: the SCM puts it in the service's token, whatever the
// account, once the service's SID type is unrestricted (or restricted). Files and keys that
// admit it admit this one service, under any account it is given later.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/service_sid.h"

namespace ctl {

// "S-1-5-80-..." for the service name, as Windows computes it (platform/service_sid.h).
using platform::ServiceSid;

// The service's SID type (SERVICE_SID_TYPE_NONE, _UNRESTRICTED, _RESTRICTED) from
// QueryServiceConfig2W (the handle needs SERVICE_QUERY_CONFIG); nullopt with the error when the
// system cannot say (Wine answers 124 for the level).
std::optional<DWORD> ReadServiceSidType(SC_HANDLE service, DWORD& error);

// Makes the service's SID part of its token: SERVICE_SID_TYPE_UNRESTRICTED through
// ChangeServiceConfig2W (the handle needs SERVICE_CHANGE_CONFIG). A restricted type, which
// holds the SID as well, is kept (Keep: the type is read first, which needs
// SERVICE_QUERY_CONFIG too). True when the service's token holds the SID from its next start.
// A system without the level (124) gets a warning, not a failure; another refusal fails.
bool GiveServiceSid(SC_HANDLE service, bool keep_restricted, std::vector<std::wstring>& warnings);

// "unrestricted", "restricted", "none".
std::wstring SidTypeName(DWORD type);

}  // namespace ctl
