/*
 * Works out which of the rights needed to run a program file a service's virtual account lacks.
 * The file's owner and DACL are read, then weighed against a list of SIDs that stands in for the
 * account's token, so no real token is needed. The result carries either a read error or the names
 * of the missing rights.
 */
#include "ctl/checks/run_access.h"

#include "ctl/service/access_rules.h"
#include "ctl/service/accounts.h"
#include "ctl/service/service_sid.h"
#include "platform/admin_api.h"
#include "platform/win_api.h"

namespace ctl {

std::vector<std::wstring> VirtualAccountTokenSids(const std::wstring& service_sid) {
  std::vector<std::wstring> sids = {service_sid};
  for (const wchar_t* sid : {kEveryoneSid, L"S-1-2-0", L"S-1-5-6", L"S-1-5-11", L"S-1-5-15",
                             L"S-1-5-32-545", L"S-1-5-80-0"})
    sids.push_back(sid);
  return sids;
}

RunAccess VirtualAccountMayRun(const std::wstring& file, const std::wstring& service) {
  RunAccess access;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  access.error = platform::Admin().GetNamedSecurityInfoW(
      file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &owner, nullptr, &dacl, nullptr, &descriptor);
  // The list of missing rights is empty here too, so it means "may run" only when error is
  // ERROR_SUCCESS.
  if (access.error != ERROR_SUCCESS) return access;
  const ACCESS_MASK rights = RightsOfToken(descriptor, FileGenericMapping(),
                                           VirtualAccountTokenSids(ServiceSid(service)));
  // The owner and DACL pointers point into this one allocation, so it is freed only after the
  // rights are computed.
  platform::Os().LocalFree(descriptor);
  // What the loader opens an image with to map it and run it.
  const struct {
    ACCESS_MASK right;
    const wchar_t* name;
  } needed[] = {{FILE_READ_DATA, L"FILE_READ_DATA"}, {FILE_EXECUTE, L"FILE_EXECUTE"}};
  for (const auto& right : needed)
    if (!(rights & right.right)) access.missing.push_back(right.name);
  return access;
}

}  // namespace ctl
