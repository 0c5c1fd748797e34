// The installer's actions on the services of the installed host, against the prefix's real SCM
// and registry through the administration seam (Windows' refusals from the double): which
// services an upgrade stops and starts again, what a failed stop leaves for the rollback, and
// when an uninstall is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <optional>

#include "ctl/verbs/setup_actions.h"
#include "ctl/verbs/test_named_service.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "config/parameters_key.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

#include <sddl.h>  // after windows.h, which it needs

namespace ctl {
namespace {

using ctl_test::Named;

// Failure messages and the SDDL comparisons need char text. Each unit from 0x80 up turns into one
// '?', so two different names outside ASCII can come out alike; compare the wide strings when that
// matters.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  return narrow;
}

// Asks the SCM directly instead of through the seam, so a double that refuses calls cannot colour
// the answer. The status starts zeroed: a service that cannot be opened gives 0, which matches no
// SERVICE_ state (SERVICE_STOPPED is 1), and the expectation fails.
DWORD StateOf(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS status = {};
  QueryServiceStatus(service, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status.dwCurrentState;
}

// The remembered services, as the registry holds them; nullopt when the value is absent.
std::optional<std::vector<std::wstring>> Remembered() {
  HKEY key = nullptr;
  // An absent key counts as an absent value: either way nothing is remembered.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD size = 0;
  std::optional<std::vector<std::wstring>> names;
  // With no buffer the query only reports whether the value exists and how many bytes it holds.
  if (RegQueryValueExW(key, kStoppedServicesValue, nullptr, nullptr, nullptr, &size) ==
      ERROR_SUCCESS) {
    // Engaged before the read, so that a value holding an empty list stays distinct from no value
    // at all.
    names.emplace();
    config::ReadValueStrings(key, kStoppedServicesValue, size, *names);
  }
  RegCloseKey(key);
  return names;
}

// The setup key's owner and DACL as SDDL; empty when it cannot be read.
std::wstring SetupKeySddl() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, READ_CONTROL, &key) != ERROR_SUCCESS)
    return L"";
  // The same selection serves both size and data queries and the conversion. Group and SACL are
  // left out, so the text has only the O: and D: parts and can be compared whole.
  const SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  // This call is meant to fail for want of a buffer; it leaves the needed size for the next one.
  RegGetKeySecurity(key, info, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  std::wstring sddl;
  wchar_t* text = nullptr;
  if (RegGetKeySecurity(key, info, descriptor.data(), &size) == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1, info,
                                                           &text, nullptr)) {
    sddl = text;
    // The conversion allocates the text with LocalAlloc, and the caller frees it.
    LocalFree(text);
  }
  RegCloseKey(key);
  return sddl;
}

// Compares case and all, which suits names that the tests themselves chose.
bool Holds(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A host service running the sleeping test child, installed (and started) through the tool.
void InstallHostService(const std::wstring& name, bool start) {
  // A double of its own, scoped to this helper, keeps the installation out of the one a test may
  // already have in place (the uninstall test does). A failed ASSERT leaves only this helper, not
  // the calling test.
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool({L"install", name, L"--start", L"demand", L"--no-event-log", L"--",
                     testing_support::TestChildPath()}),
            0)
      << Narrow(admin.Err());
  if (start) {
    ASSERT_EQ(ctl_test::StartForTest(name, admin), 0) << Narrow(admin.Err());
  }
}

// Points a service at another file (a copy of the host elsewhere).
void SetBinary(const std::wstring& name, const std::wstring& binary) {
  // Bypasses the tool. The path is quoted so that a blank in it does not end the program name;
  // SERVICE_NO_CHANGE and the null arguments leave the rest of the configuration as installed.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_CHANGE_CONFIG);
  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                   (L"\"" + binary + L"\"").c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// A copy of the host in a folder of its own: a service of another installation.
std::wstring HostCopy() {
  const std::filesystem::path folder(testing_support::UniqueTempPath(L"other-host"));
  std::filesystem::create_directories(folder);
  // The file keeps the host's name, so only the folder tells the two apart: a match by file name
  // alone would take this service for the installer's.
  std::filesystem::copy_file(testing_support::HostPath(), folder / L"vexKeplow.exe");
  return (folder / L"vexKeplow.exe").wstring();
}

TEST(CtlSetupActions, AnUpgradeStopsTheRunningServicesOfTheInstalledHostAndStartsThemAgain) {
  Named running(L"ctl-setup-run"), idle(L"ctl-setup-idle"), elsewhere(L"ctl-setup-other");
  InstallHostService(running.name, true);
  InstallHostService(idle.name, false);
  // Not started yet: a new binary path counts from the next start, so the service must be pointed
  // at the copy first.
  InstallHostService(elsewhere.name, false);
  SetBinary(elsewhere.name, HostCopy());
  {
    testing_support::AdminDouble admin;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(ctl_test::StartForTest(elsewhere.name, admin), 0) << Narrow(admin.Err());
    // The installer gives the path as it formats it: any case.
    std::wstring host = testing_support::HostPath();
    // Upper case throughout, so the action finds the running service only if it compares paths
    // without regard to case.
    for (wchar_t& unit : host) unit = static_cast<wchar_t>(towupper(unit));
    ASSERT_EQ(RunTool({kStopServicesVerb, host}), 0) << Narrow(admin.Err());
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(admin.refused.empty()) << Narrow(admin.refused.front());
  }
  EXPECT_EQ(StateOf(running.name), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(StateOf(elsewhere.name), static_cast<DWORD>(SERVICE_RUNNING))
      << "a service of another vexKeplow.exe is not the installer's to stop";
  // Read between the two actions, because a successful start deletes the record.
  const auto remembered = Remembered();
  ASSERT_TRUE(remembered);
  EXPECT_TRUE(Holds(*remembered, running.name));
  EXPECT_FALSE(Holds(*remembered, idle.name)) << "a stopped service stays stopped";
  EXPECT_FALSE(Holds(*remembered, elsewhere.name));
  EXPECT_EQ(Narrow(SetupKeySddl()), "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)")
      << "only SYSTEM and Administrators may write the list that is started as LocalSystem";
  {
    testing_support::AdminDouble admin;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(RunTool({kStartServicesVerb}), 0) << Narrow(admin.Err());
    EXPECT_TRUE(admin.refused.empty()) << Narrow(admin.refused.front());
  }
  EXPECT_EQ(StateOf(running.name), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(StateOf(idle.name), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_FALSE(Remembered()) << "the record goes once every service runs again";
}

// A stop that Windows refuses fails the action (the installer then rolls back), and the
// service is already remembered, so that the rollback's start finds it.
class StopRefused : public testing_support::AdminDouble {
 public:
  // Only the stop request is replaced; everything else goes through the base double. The last
  // error has to be set along with FALSE, since the test expects that very code (5) as the exit
  // code of the action.
  BOOL ControlService(SC_HANDLE, DWORD, SERVICE_STATUS*) override {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
};

TEST(CtlSetupActions, AFailedStopFailsTheActionWithTheServiceRememberedForTheRollback) {
  Named running(L"ctl-setup-refused");
  InstallHostService(running.name, true);
  {
    StopRefused admin;
    platform::ScopedAdminApi scoped(admin);
    // The refusal does not reach the SCM, so the service is still running when the rollback's
    // start is played below.
    EXPECT_EQ(RunTool({kStopServicesVerb, testing_support::HostPath()}),
              static_cast<int>(ERROR_ACCESS_DENIED));
  }
  const auto remembered = Remembered();
  ASSERT_TRUE(remembered);
  EXPECT_TRUE(Holds(*remembered, running.name));
  // A plain double from here on, as the rollback meets no refusal. The remembered service already
  // runs, which counts as done, and the record is deleted.
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  EXPECT_EQ(RunTool({kStartServicesVerb}), 0) << "already running: nothing to start";
  EXPECT_FALSE(Remembered());
}

// The remembered list is started as LocalSystem: a key that others may change (made by someone
// else before the setup ran, or opened up since) names nothing that is started.
TEST(CtlSetupActions, TheRememberedServicesAreStartedOnlyFromAKeyNobodyElseMayChange) {
  // Installed but not running, so that a start from a planted list would show in its state.
  Named stopped(L"ctl-setup-planted");
  InstallHostService(stopped.name, false);
  struct Case {
    const char* what;
    const wchar_t* sddl;
    int code;
  };
  // Each entry reads as type, flags, rights and trustee. KW lets Users write values; in the second
  // case the first WD is the right to change the DACL and the second is Everyone. In the third the
  // DACL is the good one, but an owner may rewrite it regardless. KR in the last case gives no way
  // to change the key, so the list is used.
  const Case cases[] = {
      {"Users may set values", L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KW;;;BU)",
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"Everyone may re-permission it", L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;WD;;;WD)",
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"owned by Users, who may re-permission it", L"O:BUD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)",
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"Users may only read", L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)", 0},
  };
  for (const Case& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    HKEY key = nullptr;
    // Drops the key of the previous case with its list and permissions; on the first round there
    // may be none, so the result is not checked.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSetupKey);
    // Set after the creation: Wine's RegCreateKeyExW leaves out a given descriptor.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, 0,
                              KEY_SET_VALUE | WRITE_DAC | WRITE_OWNER, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The protected flag keeps entries inherited from SOFTWARE out of the DACL, which would
    // otherwise differ from the SDDL of the case.
    ASSERT_EQ(RegSetKeySecurity(key,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                    PROTECTED_DACL_SECURITY_INFORMATION,
                                descriptor),
              ERROR_SUCCESS);
    LocalFree(descriptor);
    // REG_MULTI_SZ ends each string with a NUL and the list with one more. Both are in the
    // string's size: a name of 17 units is stored as 19.
    const std::wstring list = stopped.name + L'\0' + L'\0';
    RegSetValueExW(key, kStoppedServicesValue, 0, REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(list.data()),
                   static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    RegCloseKey(key);
    // Proves that the permissions took hold; without it a refusal, or its absence, would say
    // nothing about the case.
    ASSERT_EQ(Narrow(SetupKeySddl()), Narrow(c.sddl)) << c.what;
    testing_support::AdminDouble admin;
    platform::ScopedAdminApi scoped(admin);
    EXPECT_EQ(RunTool({kStartServicesVerb}), c.code) << c.what << ": " << Narrow(admin.Err());
    EXPECT_EQ(StateOf(stopped.name),
              static_cast<DWORD>(c.code == 0 ? SERVICE_RUNNING : SERVICE_STOPPED))
        << c.what;
    // The accepted list was started and forgotten. The service is stopped again, so that a case
    // added after this one also begins with it stopped.
    if (c.code == 0) {
      EXPECT_FALSE(Remembered());
      EXPECT_EQ(RunTool({L"stop", stopped.name}), 0) << Narrow(admin.Err());
      continue;
    }
    EXPECT_TRUE(Remembered()) << c.what << ": left for an administrator to judge";
    EXPECT_EQ(RunTool({kStopServicesVerb, testing_support::HostPath()}), c.code)
        << c.what << ": nor added to";
    EXPECT_TRUE(admin.refused.empty()) << Narrow(admin.refused.front());
  }
  // The last refused or accepted key must not reach another test, whose actions would judge it
  // too.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSetupKey);
}

// Windows Installer as the installer's checks see it: the products of the upgrade code, each
// with its version.
class InstalledProducts : public testing_support::AdminDouble {
 public:
  // Filled by the test and read at each call, so a product can be added between two runs of the
  // tool.
  std::vector<std::pair<std::wstring, std::wstring>> products;  // product code, version
  // Called with 0, 1, 2 and so on until ERROR_NO_MORE_ITEMS. The upgrade code is ignored:
  // everything listed counts as related. The caller's buffer must hold 39 units, a braced GUID and
  // its NUL.
  UINT MsiEnumRelatedProductsW(const wchar_t*, DWORD index, wchar_t* product_code) override {
    if (index >= products.size()) return ERROR_NO_MORE_ITEMS;
    wcscpy(product_code, products[index].first.c_str());
    return ERROR_SUCCESS;
  }
  UINT MsiGetProductInfoW(const wchar_t* product_code, const wchar_t* property, wchar_t* value,
                          DWORD* length) override {
    for (const auto& [code, version] : products) {
      if (code != product_code || std::wstring(property) != L"VersionString") continue;
      // On entry the length counts the NUL, on return it does not. "1.0.0" therefore needs at
      // least 6; with 5 the answer is ERROR_MORE_DATA.
      if (*length <= version.size()) return ERROR_MORE_DATA;
      wcscpy(value, version.c_str());
      *length = static_cast<DWORD>(version.size());
      return ERROR_SUCCESS;
    }
    return ERROR_UNKNOWN_PRODUCT;
  }
};

constexpr wchar_t kUpgradeCode[] = L"{6E1D2C44-5B0A-4F57-9C1E-3A8F0B7D4E21}";
constexpr wchar_t kThisProduct[] = L"{11111111-2222-3333-4444-555555555555}";
constexpr wchar_t kOtherProduct[] = L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

TEST(CtlSetupActions, AnUninstallIsRefusedWhileAServiceUsesTheInstalledHostUnlessAnUpgrade) {
  const std::wstring host = testing_support::HostPath();
  Named service(L"ctl-setup-remove");
  InstalledProducts admin;
  admin.products = {{kThisProduct, L"1.0.0"}};
  platform::ScopedAdminApi scoped(admin);
  // Asked before the service is installed, about a copy no service was pointed at.
  EXPECT_EQ(RunTool({kRefuseRemoveVerb, HostCopy(), kUpgradeCode, kThisProduct}), 0)
      << "no service uses that one";
  InstallHostService(service.name, false);
  EXPECT_EQ(RunTool({kRefuseRemoveVerb, host, kUpgradeCode, kThisProduct}),
            static_cast<int>(ERROR_SERVICE_EXISTS));
  EXPECT_NE(admin.Err().find(service.name), std::wstring::npos) << Narrow(admin.Err());
  // The newer version, installed in the same place, is removing this one.
  admin.products.push_back({kOtherProduct, L"1.1.0"});
  // The service still uses the host; only the second product code, different from the one passed,
  // turns the refusal into a go-ahead.
  EXPECT_EQ(RunTool({kRefuseRemoveVerb, host, kUpgradeCode, kThisProduct}), 0);

  struct Case {
    std::vector<std::wstring> arguments;
  };
  // In order: codes left out, a GUID without braces, one argument too many (twice), an empty host
  // path, a version of two fields, and a version with a trailing letter.
  const Case bad[] = {
      {{kRefuseRemoveVerb, host}},
      {{kRefuseRemoveVerb, host, L"6E1D2C44-5B0A-4F57-9C1E-3A8F0B7D4E21", kThisProduct}},
      {{kStopServicesVerb, host, host}},
      {{kStartServicesVerb, host}},
      {{kStopServicesVerb, L""}},
      {{kRefuseDowngradeVerb, kUpgradeCode, L"1.0"}},
      {{kRefuseDowngradeVerb, kUpgradeCode, L"1.0.0x"}},
  };
  for (const Case& c : bad)
    EXPECT_EQ(RunTool(c.arguments), static_cast<int>(ERROR_INVALID_PARAMETER))
        << Narrow(c.arguments.back());
}

TEST(CtlSetupActions, AnOlderPackageRefusesToReplaceANewerVersionComparedByNumber) {
  struct Case {
    const wchar_t* installed;
    const wchar_t* package;
    int code;
  };
  // By text "1.10.0" sorts before "1.9.0", and the second case would let the older package in; by
  // number 10 exceeds 9. Equal versions pass, and so does an installed version that cannot be
  // parsed, which must not block the installation.
  const Case cases[] = {
      {L"1.2.0", L"1.1.9", static_cast<int>(ERROR_PRODUCT_VERSION)},
      {L"1.10.0", L"1.9.0", static_cast<int>(ERROR_PRODUCT_VERSION)},  // not by text
      {L"1.2.0", L"1.2.0", 0},
      {L"1.2.0", L"1.10.0", 0},
      {L"2.0.0.7", L"2.0.0", 0},  // a fourth field is not compared
      {L"not a version", L"1.0.0", 0},
  };
  for (const Case& c : cases) {
    // A new double per case, so that exactly one product is installed each time.
    InstalledProducts admin;
    admin.products = {{kOtherProduct, c.installed}};
    platform::ScopedAdminApi scoped(admin);
    EXPECT_EQ(RunTool({kRefuseDowngradeVerb, kUpgradeCode, c.package}), c.code)
        << Narrow(c.installed) << " over " << Narrow(c.package);
  }
}

}  // namespace
}  // namespace ctl
