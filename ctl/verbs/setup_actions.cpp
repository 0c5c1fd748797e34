#include "ctl/verbs/setup_actions.h"

#include <windows.h>
// after windows.h, which they need
#include <msi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cwctype>

#include "ctl/service/access_rules.h"
#include "ctl/service/group_membership.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/accounts.h"
#include "ctl/service/service.h"
#include "ctl/service/shutdown_window.h"
#include "ctl/verbs/control.h"
#include "ctl/verbs/verbs.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

// How long the installer waits for each remembered service to run again.
constexpr DWORD kStartWaitSeconds = 60;

// The services whose binary is this host file, by name.
std::vector<std::wstring> ServicesOfHost(SC_HANDLE manager, const std::wstring& host) {
  std::vector<std::wstring> names;
  for (const std::wstring& name : HostServiceNames(manager)) {
    UniqueService service(platform::Admin().OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service) continue;  // deleted meanwhile
    const std::wstring file = BinaryFile(QueryConfig(service.Get()).binary);
    if (SamePath(FullPath(file), host)) names.push_back(name);
  }
  return names;
}

// The host path an action was given: one absolute path, as Windows Installer formats it.
std::wstring HostPath(const std::wstring& verb, const std::wstring& path) {
  if (path.empty()) throw UsageError(Text("%1 takes the installed host's full path", verb));
  if (path.find(L'\0') != std::wstring::npos)
    throw UsageError(Text("%1: the path holds a NUL", verb));
  return FullPath(path);
}

// The action's only argument, the host path.
std::wstring HostArgument(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 2)
    throw UsageError(Text("%1 takes the installed host's full path", arguments[0]));
  return HostPath(arguments[0], arguments[1]);
}

platform::UniqueRegistryKey OpenSetupKey(REGSAM access, bool create) {
  HKEY key = nullptr;
  const LSTATUS status =
      create ? platform::Admin().RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, REG_OPTION_NON_VOLATILE,
                                                 access, &key)
             : platform::Admin().RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, access, &key);
  if (status == ERROR_SUCCESS) return platform::UniqueRegistryKey(key);
  if (!create && config::IsNotFound(status)) return {};
  FailWith(static_cast<DWORD>(status), Text("cannot open HKLM\\%1", kSetupKey));
}

// The list names services that the installer's action starts as LocalSystem: whoever may write
// it may have those started. So the key is owned by Administrators and admits only SYSTEM and
// Administrators, whatever the key above it passes on; and a key that someone else created first,
// or that was opened up since, is not believed.
constexpr wchar_t kSetupKeySddl[] = L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
constexpr ACCESS_MASK kKeyChangeRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE | WRITE_DAC | WRITE_OWNER;

// Fails unless only SYSTEM, Administrators (and their members) and TrustedInstaller may change
// the key (opened with READ_CONTROL) or own it.
void RefuseUntrustedKey(HKEY key) {
  const SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  LSTATUS status = platform::Admin().RegGetKeySecurity(key, info, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  if (status == ERROR_INSUFFICIENT_BUFFER)
    status = platform::Admin().RegGetKeySecurity(key, info, descriptor.data(), &size);
  if (status != ERROR_SUCCESS)
    FailWith(static_cast<DWORD>(status), Text("cannot read the security of HKLM\\%1", kSetupKey));
  GroupMembership membership;
  std::wstring others;
  for (const AccessGrant& grant : GrantsOf(descriptor.data(), KeyGenericMapping(), &membership)) {
    if ((grant.rights & kKeyChangeRights) == 0) continue;
    if (IsTrustedAccount(grant.sid, L"") || membership.IsAdministrator(grant.sid)) continue;
    if (!others.empty()) others += L", ";
    others += AccountName(grant.sid);
  }
  if (!others.empty())
    FailWith(ERROR_ACCESS_DENIED,
             Text("HKLM\\%1 may be changed by %2, so its list of services is not used; delete the "
                  "key and start the services stopped by the setup by hand",
                  kSetupKey, others));
}

// Owned by Administrators, only SYSTEM and Administrators admitted (the key opened with
// WRITE_DAC | WRITE_OWNER).
void MakeSetupKeyPrivate(HKEY key) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kSetupKeySddl, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    FailLast(L"cannot make the setup key's descriptor");
  const LSTATUS status = platform::Admin().RegSetKeySecurity(
      key,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      descriptor);
  LocalFree(descriptor);
  if (status != ERROR_SUCCESS)
    FailWith(static_cast<DWORD>(status), Text("cannot make HKLM\\%1 private", kSetupKey));
}

std::vector<std::wstring> ReadStopped() {
  std::vector<std::wstring> names;
  platform::UniqueRegistryKey key = OpenSetupKey(KEY_QUERY_VALUE | READ_CONTROL, false);
  if (!key) return names;
  RefuseUntrustedKey(key.Get());
  DWORD type = 0, size = 0;
  LSTATUS status = platform::Os().RegQueryValueExW(key.Get(), kStoppedServicesValue, &type, nullptr,
                                                   &size);
  if (config::IsNotFound(status)) return names;
  if (status == ERROR_SUCCESS && type != REG_MULTI_SZ) status = ERROR_INVALID_DATA;
  if (status == ERROR_SUCCESS)
    status = config::ReadValueStrings(key.Get(), kStoppedServicesValue, size, names);
  if (status != ERROR_SUCCESS)
    FailWith(static_cast<DWORD>(status), Text("cannot read %1", kStoppedServicesValue));
  return names;
}

// Written before each stop, so that a failure after it (of the stop, or of the installation)
// still finds the service to start again.
void WriteStopped(const std::vector<std::wstring>& names) {
  std::wstring data;
  for (const std::wstring& name : names) data.append(name).push_back(L'\0');
  data += L'\0';
  platform::UniqueRegistryKey key = OpenSetupKey(KEY_SET_VALUE | WRITE_DAC | WRITE_OWNER, true);
  MakeSetupKeyPrivate(key.Get());
  const LSTATUS status = platform::Admin().RegSetValueExW(
      key.Get(), kStoppedServicesValue, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
      static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS)
    FailWith(static_cast<DWORD>(status), Text("cannot write %1", kStoppedServicesValue));
}

// Forgets the record; the key goes too when nothing else is in it.
void ForgetStopped() {
  platform::UniqueRegistryKey key = OpenSetupKey(KEY_SET_VALUE | KEY_QUERY_VALUE, false);
  if (!key) return;
  LSTATUS status = platform::Admin().RegDeleteValueW(key.Get(), kStoppedServicesValue);
  if (status != ERROR_SUCCESS && !config::IsNotFound(status))
    FailWith(static_cast<DWORD>(status), Text("cannot delete %1", kStoppedServicesValue));
  wchar_t name[2];
  DWORD length = 2, type = 0;
  status = platform::Admin().RegEnumValueW(key.Get(), 0, name, &length, &type);
  key = {};
  if (status == ERROR_NO_MORE_ITEMS)
    platform::Admin().RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSetupKey);  // best effort
}

int StopServices(const std::wstring& host) {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  std::vector<std::wstring> stopped = ReadStopped();  // an earlier, unfinished run's too
  for (const std::wstring& name : ServicesOfHost(manager.Get(), host)) {
    UniqueService service = OpenService(manager.Get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (QueryStatus(service.Get()).dwCurrentState == SERVICE_STOPPED) continue;
    const bool known = std::any_of(stopped.begin(), stopped.end(),
                                   [&](const std::wstring& other) { return SamePath(other, name); });
    if (!known) {
      stopped.push_back(name);
      WriteStopped(stopped);
    }
    Command command;
    command.service = name;
    StopAndWait(service.Get(), command);
  }
  return 0;
}

int StartServices() {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  std::vector<std::wstring> failed;
  for (const std::wstring& name : ReadStopped()) {
    try {
      UniqueService service = OpenService(
          manager.Get(), name, SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
      const DWORD state = QueryStatus(service.Get()).dwCurrentState;
      if (state == SERVICE_RUNNING || state == SERVICE_START_PENDING) continue;
      StartAndWatch(service.Get(), name, kStartWaitSeconds);
    } catch (const Failure& failure) {
      if (failure.Code == ERROR_SERVICE_DOES_NOT_EXIST) continue;  // removed meanwhile
      ErrLine(ErrorLine(name, failure));
      failed.push_back(name);
    }
  }
  // Kept while a start failed: the installer rolls back, and its rollback starts them again.
  if (!failed.empty()) return ERROR_SERVICE_NEVER_STARTED;
  ForgetStopped();
  return 0;
}

// A product code or upgrade code as Windows Installer writes it: {XXXXXXXX-XXXX-...}.
bool IsGuidText(const std::wstring& text) {
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != L'-' : !iswxdigit(text[i])) return false;
  }
  return true;
}

// True when a product of this upgrade code other than this one is installed: the newer version
// that is replacing this one. Its components are the same, so the host stays where it is.
bool AnotherVersionInstalled(const std::wstring& upgrade_code, const std::wstring& product_code) {
  for (DWORD index = 0;; ++index) {
    wchar_t found[39] = {};
    const UINT status = platform::Admin().MsiEnumRelatedProductsW(upgrade_code.c_str(), index, found);
    if (status == ERROR_NO_MORE_ITEMS) return false;
    if (status != ERROR_SUCCESS)
      FailWith(status, L"cannot list the installed versions of vexKeplow");
    if (!SamePath(found, product_code)) return true;
  }
}

// "a.b.c" as Windows Installer compares product versions: major, minor, build; nullopt for text
// that is no such version.
std::optional<std::array<unsigned, 3>> ParseVersion(const std::wstring& text) {
  std::array<unsigned, 3> parts = {};
  size_t at = 0;
  for (size_t part = 0; part < 3; ++part) {
    size_t digits = 0;
    unsigned value = 0;
    while (at < text.size() && iswdigit(text[at]) && digits < 5) {
      value = value * 10 + (text[at++] - L'0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    parts[part] = value;
    if (part < 2 && (at >= text.size() || text[at++] != L'.')) return std::nullopt;
  }
  // A fourth field is allowed and, as Windows Installer does, not compared.
  if (at < text.size() && text[at] == L'.') {
    ++at;
    while (at < text.size() && iswdigit(text[at])) ++at;
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

// Refuses to install this version over a newer one: the newer one's version and product code.
int RefuseDowngrade(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 3 || !IsGuidText(arguments[1]) || !ParseVersion(arguments[2]))
    throw UsageError(Text("%1 takes the upgrade code and this package's version", arguments[0]));
  const auto own = *ParseVersion(arguments[2]);
  for (DWORD index = 0;; ++index) {
    wchar_t product[39] = {};
    const UINT status = platform::Admin().MsiEnumRelatedProductsW(arguments[1].c_str(), index, product);
    if (status == ERROR_NO_MORE_ITEMS) return 0;
    if (status != ERROR_SUCCESS) FailWith(status, L"cannot list the installed versions of vexKeplow");
    wchar_t version[64] = {};
    DWORD length = 64;
    if (platform::Admin().MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version,
                                             &length) != ERROR_SUCCESS)
      continue;  // registered without a readable version: not one to compare
    const auto installed = ParseVersion(version);
    if (installed && *installed > own) {
      ErrLine(Text("vexKeplowctl: vexKeplow %1 is installed, newer than this package's %2; "
                   "uninstall it first to go back",
                   version, arguments[2]));
      return ERROR_PRODUCT_VERSION;
    }
  }
}

int RefuseRemove(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 4 || !IsGuidText(arguments[2]) || !IsGuidText(arguments[3]))
    throw UsageError(Text("%1 takes the installed host's full path, the upgrade code and the "
                          "product code",
                          arguments[0]));
  const std::wstring host = HostPath(arguments[0], arguments[1]);
  // An upgrade removes the older version after installing the newer one in the same place.
  if (AnotherVersionInstalled(arguments[2], arguments[3])) return 0;
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  const std::vector<std::wstring> names = ServicesOfHost(manager.Get(), host);
  if (names.empty()) return 0;
  std::wstring list;
  for (const std::wstring& name : names) {
    if (!list.empty()) list += L", ";
    list += name;
  }
  ErrLine(Text("vexKeplowctl: services still use %1: %2; remove them first (vexKeplowctl remove "
               "NAME)",
               host, list));
  return ERROR_SERVICE_EXISTS;
}

}  // namespace

bool IsSetupAction(const std::vector<std::wstring>& arguments) {
  if (arguments.empty()) return false;
  return arguments[0] == kStopServicesVerb || arguments[0] == kStartServicesVerb ||
         arguments[0] == kRefuseRemoveVerb || arguments[0] == kRefuseDowngradeVerb;
}

int RunSetupAction(const std::vector<std::wstring>& arguments) {
  if (arguments[0] == kStartServicesVerb) {
    if (arguments.size() != 1) throw UsageError(Text("%1 takes no arguments", arguments[0]));
    return StartServices();
  }
  if (arguments[0] == kRefuseRemoveVerb) return RefuseRemove(arguments);
  if (arguments[0] == kRefuseDowngradeVerb) return RefuseDowngrade(arguments);
  return StopServices(HostArgument(arguments));
}

}  // namespace ctl
