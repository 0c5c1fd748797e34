// Accounts as security descriptors name them: SIDs in their string form ("S-1-5-18"), the
// service's account turned into one, and the names shown for them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace ctl {

inline constexpr wchar_t kSystemSid[] = L"S-1-5-18";
inline constexpr wchar_t kLocalServiceSid[] = L"S-1-5-19";
inline constexpr wchar_t kNetworkServiceSid[] = L"S-1-5-20";
inline constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";
inline constexpr wchar_t kTrustedInstallerSid[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr wchar_t kEveryoneSid[] = L"S-1-1-0";
inline constexpr wchar_t kCreatorOwnerSid[] = L"S-1-3-0";
inline constexpr wchar_t kCreatorGroupSid[] = L"S-1-3-1";
inline constexpr wchar_t kOwnerRightsSid[] = L"S-1-3-4";

// SYSTEM, Administrators, TrustedInstaller, or the service's own account (its SID; may be empty):
// the accounts that may change what a service runs and read its configuration.
bool IsTrustedAccount(const std::wstring& sid, const std::wstring& service_account_sid);

// "S-1-..." for a SID; empty for an invalid one.
std::wstring SidText(PSID sid);

// The SID of a service account as the SCM stores it ("" and LocalSystem, NT AUTHORITY\...,
// NT SERVICE\<name>, DOMAIN\user, .\user). The built-in accounts and virtual accounts are
// known without asking; the others come from LookupAccountNameW, whose code Error receives when
// it finds none.
std::optional<std::wstring> AccountSid(const std::wstring& account, DWORD& error);

// "DOMAIN\name" (or "name" for accounts without a domain, like Everyone) from LookupAccountSidW;
// the SID string itself when the system knows no name for it.
std::wstring AccountName(const std::wstring& sid);

// The same name and what kind of account it is (a user, a group, ...); nothing when the system
// knows no name for the SID.
struct KnownAccount {
  std::wstring name;
  SID_NAME_USE use = SidTypeUnknown;
};
std::optional<KnownAccount> LookUpAccount(const std::wstring& sid);

}  // namespace ctl
