// Security descriptors for the objects the host creates: who may open them is said outright
// rather than left to the defaults of the host's token or to whoever made the folder.
#pragma once

#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

namespace platform {

using Sid = std::vector<BYTE>;

// The user of the process token: the account the service runs as. Throws EOSError.
Sid ProcessUserSid();
Sid WellKnownSid(WELL_KNOWN_SID_TYPE type);

// The user and the groups (each with its SE_GROUP_* attributes) of the process token. Throws
// EOSError.
struct TokenSids {
  Sid User;
  std::vector<std::pair<Sid, DWORD>> Groups;
};
TokenSids ProcessTokenSids();

struct AccessGrant {
  Sid Account;
  DWORD Access;
};

// A descriptor whose DACL allows exactly the grants given, each account once, in order. The DACL
// is not protected: an object created in a folder also receives the folder's inheritable ACEs,
// which the system places after these. Neither copied nor moved: the attributes point into it.
class TObjectSecurity {
 public:
  explicit TObjectSecurity(const std::vector<AccessGrant>& grants);  // throws EOSError
  TObjectSecurity(const TObjectSecurity&) = delete;
  TObjectSecurity& operator=(const TObjectSecurity&) = delete;

  // For creation calls; the handle made is not inheritable.
  SECURITY_ATTRIBUTES* Attributes() { return &FAttributes; }
  // Names the owner outright, rather than the token's default owner. The creator may name only
  // its token user or a group it may own with. Throws EOSError.
  void SetOwner(const Sid& owner);

 private:
  Sid FOwner;
  std::vector<BYTE> FAcl;
  SECURITY_DESCRIPTOR FDescriptor = {};
  SECURITY_ATTRIBUTES FAttributes = {};
};

// Files the host creates: SYSTEM, Administrators and the service's account have full control;
// everyone else gets what the folder passes on to new files. Under a restricted token (a service
// whose SID type is restricted gets a write-restricted one, which passes a write only when one
// of its restricting SIDs is admitted too) also the service's own SID, NT SERVICE\<name>, when
// it is a restricting SID: unlike the logon SID it is the same at the next start.
// Throws EOSError when the process token cannot be read.
std::unique_ptr<TObjectSecurity> HostFileSecurity();
// Objects for the host alone (its output pipes): the service's account, full control; under a
// restricted token also its logon SID when that is a restricting SID: it names the host's own
// logon session, which ends with the service. Throws EOSError like HostFileSecurity.
std::unique_ptr<TObjectSecurity> HostOnlySecurity();

}  // namespace platform
