/*
 * Reads a service's SID type, sets it to unrestricted and names it for output. GiveServiceSid
 * calls ReadServiceSidType first when a restricted type must survive, and writes without reading
 * otherwise. Both system calls may answer ERROR_INVALID_LEVEL, which becomes a warning and false,
 * while another error goes to FailWith.
 */
#include "ctl/service/service_sid.h"

#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/win_api.h"

namespace ctl {

std::optional<DWORD> ReadServiceSidType(SC_HANDLE service, DWORD& error) {
  SERVICE_SID_INFO info = {};
  DWORD needed = 0;
  if (!platform::Admin().QueryServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO,
                                              reinterpret_cast<BYTE*>(&info), sizeof info,
                                              &needed)) {
    error = platform::Os().GetLastError();
    return std::nullopt;
  }
  return info.dwServiceSidType;
}

bool GiveServiceSid(SC_HANDLE service, bool keep_restricted, std::vector<std::wstring>& warnings) {
  // Shared by the read and the write below, so whichever of them meets the missing level leaves
  // the same warning and the same false.
  const auto unsupported = [&](DWORD error) {
    warnings.push_back(Text("this system does not support service SIDs (%1): the service's token "
                            "holds no NT SERVICE SID, and only its account's read access admits "
                            "it to its Parameters key",
                            platform::DecimalText(error)));
    return false;
  };
  if (keep_restricted) {
    DWORD error = 0;
    const auto type = ReadServiceSidType(service, error);
    if (!type && error == ERROR_INVALID_LEVEL) return unsupported(error);
    if (!type) FailWith(error, L"cannot read the service's SID type");
    // Unrestricted and restricted both put the SID in the token, so either is left untouched and
    // only none goes on to the write.
    if (*type != SERVICE_SID_TYPE_NONE) return true;
  }
  SERVICE_SID_INFO info{SERVICE_SID_TYPE_UNRESTRICTED};
  if (platform::Admin().ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &info))
    return true;
  const DWORD error = platform::Os().GetLastError();
  if (error != ERROR_INVALID_LEVEL) FailWith(error, L"cannot give the service its SID");
  return unsupported(error);
}

std::wstring SidTypeName(DWORD type) {
  switch (type) {
    case SERVICE_SID_TYPE_NONE:
      return L"none";
    case SERVICE_SID_TYPE_UNRESTRICTED:
      return L"unrestricted";
    case SERVICE_SID_TYPE_RESTRICTED:
      return L"restricted";
  }
  return Text("unknown (%1)", platform::DecimalText(type));
}

}  // namespace ctl
