// Who may open what the host creates, for the tokens a service runs with. A restricted token
// passes a write only when one of its restricting SIDs is admitted too; Wine never restricts a
// token, so the double plays the token and the descriptors are read back as built.
#include "platform/object_security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os_error.h"
#include "testing/acl_entries.h"
#include "testing/token_double.h"

namespace {

using platform::Sid;
using testing_support::AceEntry;
using testing_support::SidFromString;

std::vector<Sid> Accounts(const std::vector<AceEntry>& dacl) {
  std::vector<Sid> accounts;
  for (const AceEntry& ace : dacl) {
    EXPECT_EQ(ace.Type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace.Flags, 0);
    EXPECT_EQ(ace.Access, static_cast<DWORD>(FILE_ALL_ACCESS));
    accounts.push_back(ace.Account);
  }
  return accounts;
}

TEST(ObjectSecurityTest, RestrictedTokensAreAdmittedByTheirOwnRestrictingSidsOnly) {
  const Sid system = platform::WellKnownSid(WinLocalSystemSid);
  const Sid admins = platform::WellKnownSid(WinBuiltinAdministratorsSid);
  const Sid everyone = platform::WellKnownSid(WinWorldSid);
  const Sid write_restricted = SidFromString(L"S-1-5-33");
  const Sid local_service = platform::WellKnownSid(WinLocalServiceSid);
  const Sid logon = SidFromString(L"S-1-5-5-0-48213");
  const Sid service = SidFromString(L"S-1-5-80-3201924573-1152441238-2310218462-930823183-126154");
  const Sid all_services = SidFromString(L"S-1-5-80-0");  // NT SERVICE\ALL SERVICES
  constexpr DWORD kLogonGroup = SE_GROUP_LOGON_ID | SE_GROUP_ENABLED | SE_GROUP_MANDATORY;
  // What the SCM gives a service whose SID type is restricted.
  const std::vector<Sid> scm_restricted = {service, everyone, logon, write_restricted};
  const std::vector<std::pair<Sid, DWORD>> service_groups = {
      {everyone, SE_GROUP_ENABLED}, {logon, kLogonGroup}, {service, SE_GROUP_ENABLED_BY_DEFAULT}};

  struct Case {
    const char* token;
    Sid user;
    std::vector<Sid> restricting;
    std::vector<std::pair<Sid, DWORD>> groups;
    std::vector<Sid> pipe;
    std::vector<Sid> file;
  } cases[] = {
      {"ordinary, LocalService", local_service, {}, service_groups,
       {local_service}, {system, admins, local_service}},
      {"restricted service SID, LocalSystem", system, scm_restricted, service_groups,
       {system, logon}, {system, admins, service}},
      {"restricted service SID, its virtual account", service, scm_restricted, service_groups,
       {service, logon}, {system, admins, service}},
      {"restricted service SID, no logon SID", system, {service, everyone, write_restricted}, {},
       {system}, {system, admins, service}},
      // Nothing the restrictions do not ask for, nothing broader than this service: not a logon
      // SID they leave out, not Everyone, not the SID every service holds.
      {"restricted by someone else", local_service, {everyone, write_restricted, all_services},
       service_groups, {local_service}, {system, admins, local_service}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    testing_support::TokenDouble os;
    os.user = c.user;
    os.restricting = c.restricting;
    os.groups = c.groups;
    platform::ScopedWinApi scope(os);
    EXPECT_EQ(Accounts(testing_support::DaclEntries(*platform::HostOnlySecurity()->Attributes())),
              c.pipe);
    EXPECT_EQ(Accounts(testing_support::DaclEntries(*platform::HostFileSecurity()->Attributes())),
              c.file);
  }
}

// A token that cannot be read makes nothing: no object is created with a guessed DACL. Only a
// system that does not know restricting SIDs at all (Wine) gets the ordinary DACL.
TEST(ObjectSecurityTest, UnreadableTokenFailsWithTheSystemsCode) {
  const Sid system = platform::WellKnownSid(WinLocalSystemSid);
  const struct {
    TOKEN_INFORMATION_CLASS info_class;
    DWORD error;
    bool builds;
  } cases[] = {
      {TokenUser, ERROR_ACCESS_DENIED, false},
      {TokenRestrictedSids, ERROR_ACCESS_DENIED, false},
      {TokenGroups, ERROR_ACCESS_DENIED, false},
      {TokenRestrictedSids, ERROR_INVALID_FUNCTION, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.info_class << ", error " << c.error);
    testing_support::TokenDouble os;
    os.user = system;
    os.restricting = {SidFromString(L"S-1-5-80-1-2-3-4-5")};
    os.refused[c.info_class] = c.error;
    platform::ScopedWinApi scope(os);
    try {
      const auto security = platform::HostOnlySecurity();
      EXPECT_TRUE(c.builds) << "built without the token";
      EXPECT_EQ(Accounts(testing_support::DaclEntries(*security->Attributes())),
                std::vector<Sid>{system});
    } catch (const platform::EOSError& error) {
      EXPECT_FALSE(c.builds);
      EXPECT_EQ(error.ErrorCode, c.error);
    }
  }
}

}  // namespace
