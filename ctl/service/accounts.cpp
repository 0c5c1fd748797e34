/*
 * Turns service account names into SID strings, and SID strings back into names to display. A name
 * is tried against the built-in accounts first, then as a virtual account whose SID is computed,
 * and only then looked up through the system. The other direction parses the string into a binary
 * SID and asks the system for its name, falling back to the string where a caller just needs
 * something to show. Buffers allocated by the system's conversions are freed here, so callers
 * receive ordinary strings.
 */
#include "ctl/service/accounts.h"

#include <sddl.h>

#include <vector>

#include "ctl/service/service.h"
#include "ctl/service/service_sid.h"
#include "ctl/cli/text_format.h"
#include "platform/admin_api.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

struct OwnedSid {  // from ConvertStringSidToSidW, freed with LocalFree
  PSID sid = nullptr;
  explicit OwnedSid(const std::wstring& text) {
    // A string that does not parse leaves sid null, which callers must test for and which tells
    // the destructor there is nothing to free.
    if (!ConvertStringSidToSidW(text.c_str(), &sid)) sid = nullptr;
  }
  ~OwnedSid() {
    if (sid) LocalFree(sid);
  }
  OwnedSid(const OwnedSid&) = delete;
  OwnedSid& operator=(const OwnedSid&) = delete;
};

}  // namespace

// The emptiness check matters because SidText returns "" for a SID it cannot convert: without it,
// an unknown service account ("") would match such a SID and make it trusted.
bool IsTrustedAccount(const std::wstring& sid, const std::wstring& service_account_sid) {
  return sid == kSystemSid || sid == kAdministratorsSid || sid == kTrustedInstallerSid ||
         (!service_account_sid.empty() && sid == service_account_sid);
}

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result = text;
  LocalFree(text);
  return result;
}

std::optional<std::wstring> AccountSid(const std::wstring& account, DWORD& error) {
  struct Known {
    const wchar_t* name;
    const wchar_t* sid;
  };
  for (const Known& known :
       {Known{L"", kSystemSid}, Known{L"LocalSystem", kSystemSid},
        Known{L".\\LocalSystem", kSystemSid}, Known{L"NT AUTHORITY\\SYSTEM", kSystemSid},
        Known{L"LocalService", kLocalServiceSid},
        Known{L"NT AUTHORITY\\LocalService", kLocalServiceSid},
        Known{L"NetworkService", kNetworkServiceSid},
        Known{L"NT AUTHORITY\\NetworkService", kNetworkServiceSid}})
    if (SamePath(account, known.name)) return known.sid;
  // A virtual account's SID is its service's SID, computed: no lookup, which Wine cannot make.
  const std::wstring virtual_prefix = L"NT SERVICE\\";
  // Strictly longer, so that a service name remains after the prefix: "NT SERVICE\MyApp" yields
  // "MyApp", while the bare prefix goes on to the lookup below.
  if (account.size() > virtual_prefix.size() &&
      SamePath(account.substr(0, virtual_prefix.size()), virtual_prefix)) {
    const std::wstring service = account.substr(virtual_prefix.size());
    return SamePath(service, L"ALL SERVICES") ? L"S-1-5-80-0" : ServiceSid(service);
  }
  // ".\user" is the SCM's way of naming a local account; LookupAccountNameW takes "user".
  const std::wstring name = account.rfind(L".\\", 0) == 0 ? account.substr(2) : account;
  // The first lookup passes no buffers and is expected to fail; it only reports sizes, so its
  // result is ignored. A SID size still at 0 means the account was not found, and the error code
  // is read at once, before another call can replace it.
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use;
  platform::Admin().LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr,
                                       &domain_size, &use);
  if (sid_size == 0) {
    error = platform::Os().GetLastError();
    return std::nullopt;
  }
  std::vector<BYTE> sid(sid_size);
  std::wstring domain(domain_size + 1, L'\0');
  if (!platform::Admin().LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size,
                                            domain.data(), &domain_size, &use)) {
    error = platform::Os().GetLastError();
    return std::nullopt;
  }
  return SidText(sid.data());
}

std::optional<KnownAccount> LookUpAccount(const std::wstring& sid_text) {
  OwnedSid sid(sid_text);
  if (sid.sid == nullptr) return std::nullopt;
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (!platform::Admin().LookupAccountSidW(nullptr, sid.sid, name, &name_size, domain, &domain_size,
                                           &use))
    return std::nullopt;
  return KnownAccount{domain_size == 0 || domain[0] == L'\0' ? std::wstring(name)
                                                             : Text("%1\\%2", domain, name),
                      use};
}

std::wstring AccountName(const std::wstring& sid_text) {
  const auto known = LookUpAccount(sid_text);
  return known ? known->name : sid_text;
}

}  // namespace ctl
