/*
 * Sets, repairs and reports the access rights of a service's Parameters key.
 * MakeParametersKeyPrivate replaces the owner and the whole DACL with what PrivateKeySddl spells
 * out, while AdmitServiceSid only appends one ACE to a DACL that is already protected.
 * ReadKeyAccess judges the key as it stands, and ShowKeyAccess turns that judgement into console
 * lines, JSON and warnings. Descriptors are built as SDDL text and converted by Windows. In all of
 * them a missing key is a normal case, except that MakeParametersKeyPrivate creates it when asked.
 */
#include "ctl/service/parameters_access.h"

#include <sddl.h>

#include <algorithm>
#include <utility>

#include "ctl/service/access_rules.h"
#include "ctl/service/accounts.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service_sid.h"
#include "config/configuration.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/unique_handle.h"

namespace ctl {

namespace {

// Groups that every user of the computer, or everyone signed in, belongs to.
constexpr const wchar_t* kAllUsersSids[] = {
    L"S-1-1-0",       // Everyone
    L"S-1-2-0",       // LOCAL
    L"S-1-5-4",       // INTERACTIVE
    L"S-1-5-11",      // Authenticated Users
    L"S-1-5-32-545",  // BUILTIN\Users
    L"S-1-5-32-546",  // BUILTIN\Guests
};

// What lets an account change the values, and so the program the service runs.
constexpr std::pair<ACCESS_MASK, const wchar_t*> kKeyChangeRights[] = {
    {KEY_SET_VALUE, L"KEY_SET_VALUE"},
    {KEY_CREATE_SUB_KEY, L"KEY_CREATE_SUB_KEY"},
    {DELETE, L"DELETE"},
    {WRITE_DAC, L"WRITE_DAC"},
    {WRITE_OWNER, L"WRITE_OWNER"}};

// Groups whose SIDs every service's token holds, whatever its account.
constexpr const wchar_t* kEveryServiceGroupSids[] = {
    L"S-1-1-0",       // Everyone
    L"S-1-5-6",       // SERVICE
    L"S-1-5-11",      // Authenticated Users
    L"S-1-5-32-545",  // BUILTIN\\Users
};

// The key's descriptor, the parts asked for (the key opened with READ_CONTROL).
LSTATUS ReadKeyDescriptor(HKEY key, SECURITY_INFORMATION info, std::vector<BYTE>& descriptor) {
  // The first call passes no buffer and a size of 0, so that it fails with
  // ERROR_INSUFFICIENT_BUFFER and reports the size needed; the second fills the buffer. Any other
  // failure goes back to the caller as it is.
  DWORD size = 0;
  LSTATUS status = platform::Admin().RegGetKeySecurity(key, info, nullptr, &size);
  descriptor.assign(size, 0);
  if (status == ERROR_INSUFFICIENT_BUFFER)
    status = platform::Admin().RegGetKeySecurity(key, info, descriptor.data(), &size);
  return status;
}

// The conversion allocates the descriptor with LocalAlloc, hence LocalFree. The struct must not be
// copied, since each copy would free the same memory; callers keep it as a local and pass on the
// raw pointer.
struct OwnedDescriptor {  // from ConvertStringSecurityDescriptorToSecurityDescriptorW
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~OwnedDescriptor() {
    if (descriptor) LocalFree(descriptor);
  }
};

}  // namespace

std::wstring PrivateKeySddl(const std::wstring& account_sid, const std::wstring& service_sid) {
  // O:BA makes Administrators the owner, and the P in D:P cuts off inheritance. In each ACE, CI
  // hands it down to subkeys, KA is KEY_ALL_ACCESS and KR is KEY_READ.
  std::wstring sddl = L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
  if (!account_sid.empty() && account_sid != kSystemSid)
    sddl += Text("(A;CI;KR;;;%1)", account_sid);
  if (!service_sid.empty() && service_sid != account_sid)
    sddl += Text("(A;CI;KR;;;%1)", service_sid);
  // For the account S-1-5-19 and an empty service SID, the text ends in (A;CI;KR;;;S-1-5-19). For
  // SYSTEM's account and an empty service SID only the two fixed ACEs remain.
  return sddl;
}

// The new DACL replaces the old one entirely, so ACEs that someone added to the key by hand are
// gone afterwards.
void MakeParametersKeyPrivate(const std::wstring& service, const std::wstring& account, bool create,
                              bool service_sid_in_token, std::vector<std::wstring>& warnings) {
  const std::wstring path = config::ParametersKeyPath(service);
  DWORD error = 0;
  const auto sid = AccountSid(account, error);
  // An unknown account alone is no obstacle: when the service SID is in the token, the descriptor
  // is made without an account ACE and the service SID's ACE admits the service. Returning here
  // also means that the key is not created, even with create set.
  if (!sid && !service_sid_in_token) {
    const std::wstring cause = Text("no SID is found for the account %1", account);
    warnings.push_back(
        create
            ? Text("%1; every user may read its values",
                   DescribeError(error, Text("the Parameters key is not made private: %1", cause)))
            : Text("%1; where it admits only the old account, the service cannot read it (see the "
                   "admin guide's security section)",
                   DescribeError(error,
                                 Text("the Parameters key keeps the rights it had: %1", cause))));
    return;
  }
  OwnedDescriptor owned;
  // Converted before the key is opened, so that a failure here leaves no newly created key behind.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          PrivateKeySddl(sid.value_or(L""), ServiceSid(service)).c_str(), SDDL_REVISION_1,
          &owned.descriptor, nullptr))
    FailLast(L"cannot make the Parameters key's descriptor");

  platform::UniqueRegistryKey key;
  // WRITE_DAC is needed to replace the DACL and WRITE_OWNER to set the owner; no right to the
  // values is asked for.
  const LSTATUS opened =
      create ? platform::Admin().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                                 WRITE_DAC | WRITE_OWNER, key.Receive())
             : platform::Admin().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                               WRITE_DAC | WRITE_OWNER, key.Receive());
  if (opened != ERROR_SUCCESS) {
    key.Release();
    if (!create && config::IsNotFound(opened)) return;
    FailWith(static_cast<DWORD>(opened), Text("cannot open HKLM\\%1 to make it private", path));
  }
  const LSTATUS set = platform::Admin().RegSetKeySecurity(
      key.Get(),
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owned.descriptor);
  if (set != ERROR_SUCCESS)
    FailWith(static_cast<DWORD>(set), Text("cannot make HKLM\\%1 private", path));
}

void AdmitServiceSid(const std::wstring& service) {
  const std::wstring path = config::ParametersKeyPath(service);
  // Read first: WRITE_DAC is asked for only when the key needs the ACE.
  const auto open_key = [&](REGSAM access, platform::UniqueRegistryKey& key) {
    const LSTATUS opened = platform::Admin().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                                           access, key.Receive());
    if (opened == ERROR_SUCCESS) return true;
    key.Release();
    if (config::IsNotFound(opened)) return false;
    // The lambda returns nothing after this call, so it relies on FailWith not returning. Its
    // callers see true for an open key and false for a missing one.
    FailWith(static_cast<DWORD>(opened),
             Text("cannot open HKLM\\%1 to admit the service SID", path));
  };
  std::vector<BYTE> descriptor;
  {
    // This handle lives only in this block, so it is closed before the key is opened again for
    // writing.
    platform::UniqueRegistryKey key;
    if (!open_key(READ_CONTROL, key)) return;
    const LSTATUS read = ReadKeyDescriptor(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
    if (read != ERROR_SUCCESS)
      FailWith(static_cast<DWORD>(read), Text("cannot read the descriptor of HKLM\\%1", path));
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorControl(descriptor.data(), &control, &revision);
  GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted);
  // An unprotected DACL takes its rights from the key above, and an absent or null DACL lets
  // everyone in. Neither shuts the service out, so there is nothing to add.
  if (!(control & SE_DACL_PROTECTED) || !present || dacl == nullptr) return;
  const std::wstring service_sid = ServiceSid(service);
  // All the bits of KEY_READ (0x20019) must come from one grant. KEY_QUERY_VALUE alone is 0x1, so
  // a service SID with only that still gets the ACE.
  for (const AccessGrant& grant : GrantsOf(descriptor.data(), KeyGenericMapping()))
    if (grant.sid == service_sid && (grant.rights & KEY_READ) == KEY_READ) return;

  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
    FailLast(L"cannot read the Parameters key's descriptor");
  // Only the DACL was converted to text, so the text ends with its ACE list and another ACE can
  // simply follow: D:P(A;CI;KA;;;SY) becomes D:P(A;CI;KA;;;SY)(A;CI;KR;;;SID). The existing ACEs
  // keep their order. The text may be freed only once it has been copied here.
  const std::wstring sddl = Text("%1(A;CI;KR;;;%2)", text, service_sid);
  LocalFree(text);
  OwnedDescriptor owned;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &owned.descriptor, nullptr))
    FailLast(L"cannot make the Parameters key's descriptor");
  platform::UniqueRegistryKey key;
  // The key may have been deleted since it was read; that is again no error.
  if (!open_key(WRITE_DAC, key)) return;
  // The owner is not among the parts set, so it stays as it was and WRITE_DAC is enough.
  const LSTATUS set = platform::Admin().RegSetKeySecurity(
      key.Get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owned.descriptor);
  if (set != ERROR_SUCCESS)
    FailWith(static_cast<DWORD>(set), Text("cannot admit the service SID to HKLM\\%1", path));
}

// Answers two questions in one pass over the grants: what the service itself may do, and who else
// may read or change the key.
KeyAccess ReadKeyAccess(const std::wstring& service, const std::wstring& account,
                        bool service_sid_counts) {
  KeyAccess access;
  platform::UniqueRegistryKey key;
  const LSTATUS opened = platform::Admin().RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                                         config::ParametersKeyPath(service).c_str(),
                                                         0, READ_CONTROL, key.Receive());
  if (opened != ERROR_SUCCESS) {
    key.Release();
    // A missing key leaves exists false, while a key that is there but cannot be opened gets
    // exists and an error. ShowKeyAccess says nothing in the first case and reports the second.
    if (!config::IsNotFound(opened)) {
      access.exists = true;
      access.error = static_cast<DWORD>(opened);
    }
    return access;
  }
  access.exists = true;
  const SECURITY_INFORMATION info =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  std::vector<BYTE> descriptor;
  const LSTATUS status = ReadKeyDescriptor(key.Get(), info, descriptor);
  if (status != ERROR_SUCCESS) {
    access.error = static_cast<DWORD>(status);
    return access;
  }
  DWORD error = 0;
  const std::wstring account_sid = AccountSid(account, error).value_or(L"");
  const std::wstring service_sid = ServiceSid(service);
  ACCESS_MASK service_rights = 0;  // what the service's token may do with the key
  for (const AccessGrant& grant : GrantsOf(descriptor.data(), KeyGenericMapping())) {
    // Rights are added up over all the grants that apply to the service's token, so an account ACE
    // and a group ACE can make up KEY_READ between them. Administrators counts for LocalSystem
    // because its token holds that group. An unknown account has an empty SID, which must not be
    // compared.
    if ((!account_sid.empty() && grant.sid == account_sid) ||
        (service_sid_counts && grant.sid == service_sid) ||
        (account_sid == kSystemSid && grant.sid == kAdministratorsSid) ||
        std::find(std::begin(kEveryServiceGroupSids), std::end(kEveryServiceGroupSids),
                  grant.sid) != std::end(kEveryServiceGroupSids))
      service_rights |= grant.rights;
    // The accounts that are meant to have access drop out here, after their rights were counted
    // for the service above. The service SID is never listed as an outsider, even when it is not
    // in the token.
    if (IsTrustedAccount(grant.sid, account_sid) || grant.sid == service_sid) continue;
    std::wstring changes;
    for (const auto& [right, right_name] : kKeyChangeRights)
      if (grant.rights & right) {
        if (!changes.empty()) changes += L", ";
        changes += right_name;
      }
    // The names follow the order of kKeyChangeRights: a grant of DELETE and KEY_SET_VALUE is
    // listed as "KEY_SET_VALUE, DELETE".
    if (!changes.empty())
      access.other_writers.push_back(Text("%1: %2", AccountName(grant.sid), changes));
    // Writing and reading are judged separately: an account with only WRITE_DAC is a writer but no
    // reader, and one with full access is in both lists.
    if ((grant.rights & KEY_QUERY_VALUE) == 0) continue;
    const std::wstring name = AccountName(grant.sid);
    access.other_readers.push_back(name);
    if (std::find(std::begin(kAllUsersSids), std::end(kAllUsersSids), grant.sid) !=
        std::end(kAllUsersSids))
      access.all_users.push_back(name);
  }
  // Reading is not the only thing that counts: a key that an outsider can change but not read is
  // not private either.
  access.is_private = access.other_readers.empty() && access.other_writers.empty();
  // LocalSystem holds SYSTEM's rights; another account whose SID is unknown cannot be judged.
  if (!account_sid.empty())
    access.service_may_read = (service_rights & KEY_READ) == KEY_READ;
  return access;
}

void ShowKeyAccess(Report& report, const std::wstring& service, const std::wstring& account,
                   std::optional<DWORD> sid_type) {
  // An unknown SID type counts as if the SID were in the token, so the lockout warning is not
  // raised on a mere guess.
  const bool sid_counts = !sid_type || *sid_type != SERVICE_SID_TYPE_NONE;
  const KeyAccess access = ReadKeyAccess(service, account, sid_counts);
  if (!access.exists) return;
  json::Value shown = json::Value::MakeObject();
  // After an error the other fields still hold their defaults, and is_private would read as false.
  // Only the error is reported, and the function ends here.
  if (access.error != 0) {
    OutLine(Text("  Access               %1", DescribeError(access.error, L"cannot be read")));
    shown[L"error"] = DescribeError(access.error, L"cannot be read");
    report.Put(L"parametersKeyAccess", std::move(shown));
    return;
  }
  shown[L"private"] = access.is_private;
  json::Value readers_list = json::Value::MakeArray(), writers_list = json::Value::MakeArray();
  for (const auto& name : access.other_readers) readers_list.Append(name);
  for (const auto& writer : access.other_writers) writers_list.Append(writer);
  shown[L"otherReaders"] = std::move(readers_list);
  shown[L"otherWriters"] = std::move(writers_list);
  // An unknown answer is put as an empty json::Value, to keep it apart from a definite false.
  shown[L"serviceMayRead"] =
      access.service_may_read ? json::Value(*access.service_may_read) : json::Value();
  report.Put(L"parametersKeyAccess", std::move(shown));
  std::wstring readers;
  for (const auto& name : access.other_readers) {
    if (!readers.empty()) readers += L", ";
    readers += name;
  }
  // An optional without a value does not equal false, so an account whose SID is unknown does not
  // count as locked out.
  const bool locked_out = access.service_may_read == false;
  // Readers are named here. The bare "not private" at the end remains for a key that outsiders can
  // only change; the warnings below name them.
  if (!access.is_private && !readers.empty())
    OutLine(Text("  Access               not private: %1 may read it", readers));
  else
    OutLine(locked_out && access.is_private
                ? Text("  Access               closed to the service itself: only SYSTEM and "
                       "Administrators may read it")
            : access.is_private
                ? Text("  Access               private (SYSTEM, Administrators and the service's "
                       "account)")
                : Text("  Access               not private"));
  // An empty account stands for LocalSystem, and the warning's command needs a name to show.
  const std::wstring shown_account = account.empty() ? L"LocalSystem" : account;
  if (locked_out)
    report.Warning(Text("neither the service's account %1 nor its service SID NT SERVICE\\%2 "
                        "may read the Parameters key%3: every start fails with 5 (vexKeplowctl "
                        "set %2 --account \"%1\" mends it)",
                        shown_account, service,
                        sid_counts ? L""
                                   : L" (its SID type is none: that SID is not in its token)"));
  for (const auto& writer : access.other_writers)
    report.Warning(Text(
        "the Parameters key may be changed by %1: whoever changes it decides what the service runs",
        writer));
  // What follows concerns only keys open to a group that stands for every user; other readers were
  // named in the Access line.
  if (access.all_users.empty()) return;

  bool holds_environment = false, holds_arguments = false;
  // The environment is checked before the configuration is read, so if the second read throws,
  // what the first one found still leads to a warning.
  try {
    const platform::UniqueRegistryKey key = config::OpenParametersKey(service);
    holds_environment =
        key && config::ReadOptionalValue(key.Get(), config::kProgramEnvironment).Present;
    std::wstring program, arguments;
    config::ReadConfiguration(service, program, arguments);
    holds_arguments = !arguments.empty();
  } catch (const std::exception&) {
    // A key that cannot be read is reported by the dry run; nothing more to say here.
  }
  if (!holds_environment && !holds_arguments) return;
  // Only the first such group is named, even if several may read. With both kinds of content the
  // text says "ProgramEnvironment values and the program's arguments"; with one, the " and " drops
  // out.
  report.Warning(Text("every user may read the Parameters key (%1), and it holds %2%3%4: keep "
                      "secrets out of it, or make it private (see the admin guide)",
                      access.all_users.front(),
                      holds_environment ? L"ProgramEnvironment values" : L"",
                      holds_environment && holds_arguments ? L" and " : L"",
                      holds_arguments ? L"the program's arguments" : L""));
}

}  // namespace ctl
