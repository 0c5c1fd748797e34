// Who may read a service's Parameters key. The key holds the program's arguments and the
// environment values it is given: a private key admits SYSTEM and Administrators (full), the
// service's account and the service's own SID, NT SERVICE\<name> (read), nobody else, and
// inherits nothing from the Services key above it. The service SID keeps the key readable for the
// service when its account is changed by other means (sc.exe, the Services console, policy).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "ctl/cli/report.h"

namespace ctl {

// The private descriptor for a service running as the account with this SID, as SDDL: owned by
// Administrators (an owner may always rewrite the DACL, so no one else may own it), its DACL
// protected from inheritance, KEY_ALL_ACCESS for SYSTEM and Administrators, KEY_READ for the
// account and for the service SID (no ACE for SYSTEM's account, which is already there, and one
// when the account is the service's virtual account), each inherited by subkeys. Either SID may
// be empty: unknown.
std::wstring PrivateKeySddl(const std::wstring& account_sid, const std::wstring& service_sid);

// Gives the service's Parameters key the private descriptor for the account (as the SCM takes
// it) and the service's SID. Create: make the key when it is missing (install); otherwise a
// missing key is left alone. ServiceSidInToken: the service's SID type puts its SID in its token
// (GiveServiceSid), so that the service SID alone admits it. When neither the account's SID is
// found nor the service SID is in the token, the key keeps the rights it has and a warning says
// why (rather than a failure: a key the service cannot read would stop every start).
void MakeParametersKeyPrivate(const std::wstring& service, const std::wstring& account, bool create,
                              bool service_sid_in_token, std::vector<std::wstring>& warnings);

// For a key made private before the service SID was admitted: adds the service SID's read ACE to
// a protected DACL that does not let it read. A key that inherits its rights (every user reads
// it) or lets the SID read already is left as it is.
void AdmitServiceSid(const std::wstring& service);

// What show reports about the key.
struct KeyAccess {
  bool exists = false;
  DWORD error = 0;                          // its descriptor could not be read
  bool is_private = false;                  // nobody but the accounts above may read it
  std::vector<std::wstring> other_readers;  // the other accounts that may read its values
  std::vector<std::wstring> all_users;      // those of them that stand for every user
  // Other accounts that may change the key ("NAME: KEY_SET_VALUE, WRITE_DAC"): they decide what
  // the service runs.
  std::vector<std::wstring> other_writers;
  // Whether the service may read the key (KEY_READ, as the host opens it) through its account,
  // its service SID (when that is in its token), or a group every service's token holds;
  // nullopt when the account's SID cannot be found.
  std::optional<bool> service_may_read;
};
// ServiceSidCounts: the service SID is in the service's token (its SID type is not none, or the
// system cannot say).
KeyAccess ReadKeyAccess(const std::wstring& service, const std::wstring& account,
                        bool service_sid_counts);

// show's lines about the key: whether it is private, a WARNING when the service itself may not
// read it (naming the command that mends it), one for each other account that may change it, and
// one when every user may read it while it holds ProgramEnvironment or arguments for the program.
// SidType: the service's SID type, nullopt when the system cannot say.
void ShowKeyAccess(Report& report, const std::wstring& service, const std::wstring& account,
                   std::optional<DWORD> sid_type);

}  // namespace ctl
