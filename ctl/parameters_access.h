// Who may read a service's Parameters key. The key holds the program's arguments and the
// environment values it is given: a private key admits SYSTEM and Administrators (full) and the
// service's own account (read), nobody else, and inherits nothing from the Services key above it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ctl/report.h"

namespace ctl {

// The private descriptor for a service running as the account with this SID, as SDDL: owned by
// Administrators (an owner may always rewrite the DACL, so no one else may own it), its DACL
// protected from inheritance, KEY_ALL_ACCESS for SYSTEM and Administrators, KEY_READ for the
// account (no ACE of its own for SYSTEM, which is already there), each inherited by subkeys.
std::wstring PrivateKeySddl(const std::wstring& account_sid);

// Gives the service's Parameters key the private descriptor for the account (as the SCM takes
// it). Create: make the key when it is missing (install); otherwise a missing key is left alone.
// When the account's SID cannot be found the key keeps the rights it has and a warning says why
// (rather than a failure: a key the service's account cannot read would stop every start).
void MakeParametersKeyPrivate(const std::wstring& service, const std::wstring& account, bool create,
                              std::vector<std::wstring>& warnings);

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
};
KeyAccess ReadKeyAccess(const std::wstring& service, const std::wstring& account);

// show's lines about the key: whether it is private, a WARNING for each other account that may
// change it, and one when every user may read it while it holds ProgramEnvironment or arguments
// for the program.
void ShowKeyAccess(Report& report, const std::wstring& service, const std::wstring& account);

}  // namespace ctl
