// Whether a service under its virtual account (NT SERVICE\<name>) may read and run a file: the
// file's DACL walked for the SIDs such a token holds. Files unpacked into Downloads or onto the
// Desktop inherit a DACL that admits only SYSTEM, Administrators and their owner, and the SCM's
// start of such a host fails with 5.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ctl {

// The SIDs of a service's token when it runs as its virtual account: the service SID (its user),
// Everyone, LOCAL, SERVICE, Authenticated Users, This Organization, Users and ALL SERVICES.
std::vector<std::wstring> VirtualAccountTokenSids(const std::wstring& service_sid);

struct RunAccess {
  DWORD error = 0;                    // the file's security could not be read
  std::vector<std::wstring> missing;  // "FILE_READ_DATA", "FILE_EXECUTE": what it lacks
  bool Allowed() const { return error == 0 && missing.empty(); }
};
// The traverse right on the folders above is not looked at: every service holds "Bypass
// traverse checking" (SeChangeNotifyPrivilege).
RunAccess VirtualAccountMayRun(const std::wstring& file, const std::wstring& service);

}  // namespace ctl
