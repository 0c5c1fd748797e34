// The service's own SID: computed as Windows computes it, given to each service the tool
// installs or changes, admitted to its Parameters key, and show's warning when the service
// itself may not read the key (an account changed by other means). The SID type through the
// admin double, which keeps it as Windows does (Wine answers 124), the keys in the prefix's
// real registry.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <optional>

#include "ctl/service/service_sid.h"
#include "ctl/verbs/test_named_service.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "config/parameters_key.h"
#include "testing/admin_double.h"
#include "testing/json_reader.h"

namespace ctl {
namespace {

using ctl_test::Named;

TEST(CtlServiceSid, IsComputedFromTheUpperCasedNameAsWindowsDoes) {
  struct Case {
    const wchar_t* service;
    const wchar_t* sid;  // as sc.exe showsid prints it
  };
  const Case cases[] = {
      {L"TrustedInstaller", L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
      {L"trustedinstaller", L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
      {L"MSSQLSERVER", L"S-1-5-80-3880718306-3832830129-1677859214-2598158968-1052248003"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceSid(c.service), c.sid) << c.service;
}

std::wstring KeySddl(const std::wstring& service) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service).c_str(), 0, READ_CONTROL,
                    &key) != ERROR_SUCCESS)
    return L"<no key>";
  BYTE buffer[4096];
  DWORD size = sizeof buffer;
  const LSTATUS status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<error " + std::to_wstring(status) + L">";
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, nullptr);
  std::wstring result = text;
  LocalFree(text);
  return result;
}

void SetKeyDacl(const std::wstring& service, const std::wstring& sddl) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service).c_str(), 0,
                          WRITE_DAC, &key),
            ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  const SECURITY_INFORMATION protection =
      sddl.rfind(L"D:P", 0) == 0 ? PROTECTED_DACL_SECURITY_INFORMATION : 0;
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | protection, descriptor),
            ERROR_SUCCESS);
  LocalFree(descriptor);
  RegCloseKey(key);
}

// The account changed by other means than the tool (sc.exe config, the Services console).
void ChangeAccountBehindTheTool(const std::wstring& service, const wchar_t* account) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE opened = OpenServiceW(manager, service.c_str(), SERVICE_CHANGE_CONFIG);
  EXPECT_TRUE(ChangeServiceConfigW(opened, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                   nullptr, nullptr, nullptr, nullptr, account, nullptr, nullptr));
  CloseServiceHandle(opened);
  CloseServiceHandle(manager);
}

const std::wstring kPrivateStart = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

TEST(CtlServiceSid, InstallGivesTheSidAndTheKeyAdmitsItBesideTheAccount) {
  struct Case {
    std::wstring account;  // "NT SERVICE\\" alone: the service's own virtual account
    std::wstring account_ace;
  };
  const Case cases[] = {
      {L"LocalSystem", L""},
      {L"LocalService", L"(A;CI;KR;;;LS)"},
      {L"NT SERVICE\\", L""},  // the account is the service SID: one ACE
  };
  for (const Case& c : cases) {
    Named service(L"ctl-sid");
    const std::wstring account =
        c.account == L"NT SERVICE\\" ? c.account + service.name : c.account;
    testing_support::AdminDouble admin;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--account", account,
                       L"--", L"C:\\windows\\system32\\cmd.exe"}),
              0)
        << account << ": " << admin.Err();
    EXPECT_EQ(admin.sid_types[service.name], static_cast<DWORD>(SERVICE_SID_TYPE_UNRESTRICTED))
        << account;
    EXPECT_EQ(KeySddl(service.name),
              kPrivateStart + c.account_ace + L"(A;CI;KR;;;" + ServiceSid(service.name) + L")")
        << account;
    EXPECT_EQ(admin.Err().find(L"service SID"), std::wstring::npos) << admin.Err();
  }
}

TEST(CtlServiceSid, WithoutTheSidTypeTheToolSaysSoAndCarriesOn) {
  // Wine's answer to the level, and that of a system without service SIDs.
  Named service(L"ctl-sid-124");
  testing_support::AdminDouble admin;
  admin.service_sid_info = false;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--account",
                     L"LocalService", L"--", L"C:\\windows\\system32\\cmd.exe"}),
            0)
      << admin.Err();
  EXPECT_NE(admin.Err().find(L"vexKeplowctl: warning: this system does not support service SIDs "
                             L"(124)"),
            std::wstring::npos)
      << admin.Err();
  EXPECT_EQ(KeySddl(service.name),
            kPrivateStart + L"(A;CI;KR;;;LS)(A;CI;KR;;;" + ServiceSid(service.name) + L")");
  ASSERT_EQ(RunTool({L"show", service.name}), 0) << admin.Err();
  EXPECT_NE(admin.Out().find(L"  Service SID          cannot be read here: "), std::wstring::npos)
      << admin.Out();

}

TEST(CtlServiceSid, TheServiceSidAloneMakesTheKeyPrivateForAnAccountWithoutAKnownSid) {
  Named service(L"ctl-sid-gmsa");
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--account",
                     L"EXAMPLE\\app-gmsa$", L"--", L"C:\\windows\\system32\\cmd.exe"}),
            0)
      << admin.Err();
  EXPECT_EQ(admin.Err().find(L"not made private"), std::wstring::npos) << admin.Err();
  EXPECT_EQ(KeySddl(service.name), kPrivateStart + L"(A;CI;KR;;;" + ServiceSid(service.name) + L")");
}

class KeyLockout : public ::testing::Test {
 protected:
  void SetUp() override {
    scoped_.emplace(admin_);
    ASSERT_EQ(RunTool({L"install", service_.name, L"--start", L"demand", L"--account",
                       L"LocalService", L"--", L"C:\\windows\\system32\\cmd.exe"}),
              0)
        << admin_.Err();
  }
  std::wstring Show() {
    admin_.out_bytes.clear();
    EXPECT_EQ(RunTool({L"show", service_.name}), 0) << admin_.Err();
    return admin_.Out();
  }
  testing_support::JsonNode ShowJson() {
    admin_.out_bytes.clear();
    EXPECT_EQ(RunTool({L"show", service_.name, L"--json"}), 0) << admin_.Err();
    return testing_support::ParseJson(admin_.out_bytes);
  }
  std::optional<bool> ServiceMayRead() {
    const auto document = ShowJson();
    const auto& value = document[L"parametersKeyAccess"][L"serviceMayRead"];
    if (value.kind == testing_support::JsonNode::Kind::Null) return std::nullopt;
    return value.flag;
  }
  std::wstring Mend() const {
    return L"(vexKeplowctl set " + service_.name +
           L" --account \"NT AUTHORITY\\NetworkService\" mends it)";
  }

  Named service_{L"ctl-lockout"};
  testing_support::AdminDouble admin_;
  std::optional<platform::ScopedAdminApi> scoped_;
};

TEST_F(KeyLockout, AnAccountChangedBehindTheToolStillReadsThroughTheServiceSid) {
  ChangeAccountBehindTheTool(service_.name, L"NT AUTHORITY\\NetworkService");
  const std::wstring shown = Show();
  // The old account is no longer the service's: it is named as another reader.
  EXPECT_NE(shown.find(L"  Access               not private: NT AUTHORITY\\LOCAL SERVICE may "
                       L"read it"),
            std::wstring::npos)
      << shown;
  EXPECT_NE(shown.find(L"  Service SID          unrestricted: NT SERVICE\\" + service_.name +
                       L" in its token"),
            std::wstring::npos)
      << shown;
  EXPECT_EQ(shown.find(L"may read the Parameters key"), std::wstring::npos) << shown;
  EXPECT_EQ(ServiceMayRead(), true);
  EXPECT_EQ(ShowJson()[L"serviceSidType"].text, L"unrestricted");
}

TEST_F(KeyLockout, AKeyMadeBeforeTheServiceSidIsWarnedOfAndAnySetMendsIt) {
  // As earlier versions left it: read for the account alone, and no SID type.
  SetKeyDacl(service_.name, kPrivateStart + L"(A;CI;KR;;;LS)");
  admin_.sid_types[service_.name] = SERVICE_SID_TYPE_NONE;
  EXPECT_EQ(ServiceMayRead(), true) << "the account itself still reads it";

  ChangeAccountBehindTheTool(service_.name, L"NT AUTHORITY\\NetworkService");
  std::wstring shown = Show();
  EXPECT_NE(shown.find(L"  WARNING: neither the service's account NT AUTHORITY\\NetworkService "
                       L"nor its service SID NT SERVICE\\" +
                       service_.name + L" may read the Parameters key (its SID type is none"),
            std::wstring::npos)
      << shown;
  EXPECT_NE(shown.find(Mend()), std::wstring::npos) << shown;
  EXPECT_EQ(ServiceMayRead(), false);
  // Without the old account's ACE the key is not called private.
  SetKeyDacl(service_.name, kPrivateStart);
  shown = Show();
  EXPECT_NE(shown.find(L"  Access               closed to the service itself: only SYSTEM and "
                       L"Administrators may read it\r\n"),
            std::wstring::npos)
      << shown;
  EXPECT_NE(shown.find(Mend()), std::wstring::npos) << shown;

  // The key admits the service SID, but the SID is not in the token: still closed.
  SetKeyDacl(service_.name,
             kPrivateStart + L"(A;CI;KR;;;LS)(A;CI;KR;;;" + ServiceSid(service_.name) + L")");
  EXPECT_EQ(ServiceMayRead(), false);
  SetKeyDacl(service_.name, kPrivateStart + L"(A;CI;KR;;;LS)");

  // Any set brings the service up to date: the SID type and the ACE, the rest kept.
  ASSERT_EQ(RunTool({L"set", service_.name, L"--description", L"anything"}), 0) << admin_.Err();
  EXPECT_EQ(admin_.sid_types[service_.name], static_cast<DWORD>(SERVICE_SID_TYPE_UNRESTRICTED));
  EXPECT_EQ(KeySddl(service_.name),
            kPrivateStart + L"(A;CI;KR;;;LS)(A;CI;KR;;;" + ServiceSid(service_.name) + L")");
  EXPECT_EQ(ServiceMayRead(), true);
  shown = Show();
  EXPECT_EQ(shown.find(L"may read the Parameters key"), std::wstring::npos) << shown;

  // The command the warning names rewrites the key for the account and the service SID.
  SetKeyDacl(service_.name, kPrivateStart + L"(A;CI;KR;;;LS)");
  admin_.sid_types[service_.name] = SERVICE_SID_TYPE_NONE;
  ASSERT_EQ(RunTool({L"set", service_.name, L"--account", L"NT AUTHORITY\\NetworkService"}), 0)
      << admin_.Err();
  EXPECT_EQ(KeySddl(service_.name),
            kPrivateStart + L"(A;CI;KR;;;NS)(A;CI;KR;;;" + ServiceSid(service_.name) + L")");
  EXPECT_EQ(ServiceMayRead(), true);
}

TEST_F(KeyLockout, SetKeepsARestrictedSidTypeAndAKeyEveryUserReads) {
  admin_.sid_types[service_.name] = SERVICE_SID_TYPE_RESTRICTED;
  const std::wstring inherited = L"D:(A;CI;KA;;;BA)(A;CI;KR;;;BU)";
  SetKeyDacl(service_.name, inherited);
  const size_t writes = admin_.key_security_set.size();
  ASSERT_EQ(RunTool({L"set", service_.name, L"--description", L"anything"}), 0) << admin_.Err();
  EXPECT_EQ(admin_.sid_types[service_.name], static_cast<DWORD>(SERVICE_SID_TYPE_RESTRICTED));
  EXPECT_EQ(admin_.key_security_set.size(), writes) << "a key every user reads is left alone";
  SetKeyDacl(service_.name, L"D:(A;CI;KA;;;BA)(A;CI;KA;;;SY)");  // for the removal
}

}  // namespace
}  // namespace ctl
