// Security descriptors for the objects the host creates: who may open them is said outright
// rather than left to the defaults of the host's token or to whoever made the folder.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace platform {

using Sid = std::vector<BYTE>;

// The user of the process token: the account the service runs as. Throws EOSError.
Sid ProcessUserSid();
Sid WellKnownSid(WELL_KNOWN_SID_TYPE type);

// Who the process token says the host is, as far as the objects it creates care. A restricted
// token (a service whose SID type is restricted gets a write-restricted one) passes a write only
// when its restricting SIDs are admitted as well as its user or groups.
struct TokenIdentity {
  Sid User;
  std::vector<Sid> Restricting;  // empty for an ordinary token
  Sid Logon;                     // the logon SID; read for a restricted token only, may be empty
};
// Throws EOSError.
TokenIdentity ProcessTokenIdentity();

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

 private:
  std::vector<BYTE> FAcl;
  SECURITY_DESCRIPTOR FDescriptor = {};
  SECURITY_ATTRIBUTES FAttributes = {};
};

// Files the host creates: SYSTEM, Administrators and the service's account have full control;
// everyone else gets what the folder passes on to new files. Under a restricted token the
// service's own SID (NT SERVICE\<name>) among its restricting SIDs too, so that the next start,
// with a new logon session, may open the file again.
std::vector<AccessGrant> HostFileGrants(const TokenIdentity& token);
std::unique_ptr<TObjectSecurity> HostFileSecurity();
// Objects for the host alone (its output pipes): the service's account, full control; under a
// restricted token also its logon SID when that is a restricting SID: it names the host's own
// logon session, which ends with the service.
std::vector<AccessGrant> HostOnlyGrants(const TokenIdentity& token);
std::unique_ptr<TObjectSecurity> HostOnlySecurity();

}  // namespace platform
