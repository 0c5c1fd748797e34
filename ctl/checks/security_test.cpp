// Who may change what a service runs, and who may read its Parameters key: the DACL walk over
// descriptors the admin double gives (with the accounts and local groups it holds), the folders
// above a path, show's, install's and set's warnings, and the descriptor
// install writes for the key (as the double sees it, and as Wine stores it).
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <algorithm>
#include <optional>

#include "ctl/service/service_sid.h"
#include "ctl/verbs/test_named_service.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "ctl/checks/write_access.h"
#include "config/parameters_key.h"
#include "testing/acl_entries.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

namespace ctl {
namespace {

using ctl_test::Named;
using ctl_test::ServiceExists;

// With no name to be found, the expected texts show the SID itself where an account name would
// stand, as in the "generic all" case.
constexpr wchar_t kUser[] = L"S-1-5-21-1-2-3-1001";  // an account no system knows a name for
// Passed as account_sid, so that CheckWriteAccess takes it for the service's own account. Where
// the second argument of WarningsFor is left out, no account has that standing.
constexpr wchar_t kServiceAccount[] = L"S-1-5-80-1-2-3-4-5";
// Nobody but SYSTEM and Administrators, who own it.
constexpr wchar_t kClean[] = L"O:BAG:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

// The warnings as "account: RIGHT, RIGHT" lines, "|"-joined; "" for none.
std::wstring Summary(const std::vector<WriteAccessWarning>& warnings) {
  // Rights follow one another with a space and no comma, in the order of the table RightsFor
  // picks, not in the order of the ACEs. A warning about an unreadable path has neither account
  // nor rights and comes out as ":", so it cannot pass for "no warnings".
  std::wstring text;
  for (const auto& warning : warnings) {
    if (!text.empty()) text += L"|";
    text += warning.account + (warning.owner ? L" (owner):" : L":");
    for (const auto& right : warning.rights) text += L" " + right;
  }
  return text;
}

// The warnings for one path, with the descriptors and accounts the double gives.
std::wstring WarningsFor(testing_support::AdminDouble& admin, const CheckedPath& path,
                         const std::wstring& account_sid = L"") {
  // The double has to be in place before CheckWriteAccess runs, which reads the descriptor through
  // platform::Admin(). The membership starts anew with each call, so no case leans on what an
  // earlier one looked up.
  platform::ScopedAdminApi scoped(admin);
  GroupMembership membership;
  return Summary(CheckWriteAccess(path, account_sid, membership));
}

// Each case stores one SDDL string in the double and compares the whole summary, so a right too
// many fails as surely as a missing one. A right is named only when its bit is in what GrantsOf
// leaves the account after allows, denies and the owner's own rights are weighed.
TEST(CtlWriteAccess, NamesEveryDangerousRightOfOtherAccountsAndNoneOfTheTrustedOnes) {
  // A std::wstring rather than the constant, so that the literals in the table can be joined to it
  // with +.
  const std::wstring user = kUser;
  struct Case {
    const wchar_t* what;
    bool folder;
    std::wstring sddl;
    std::wstring expected;
  };
  // In SDDL, WD among the rights is WRITE_DAC and WD as the account is Everyone, hence
  // "(A;;WD;;;WD)". The folder case "modify" shows the masks at work: 0x1301bf holds 0x2, 0x4 and
  // 0x10000 (DELETE), but not 0x40, 0x40000 or 0x80000, so FILE_DELETE_CHILD, WRITE_DAC and
  // WRITE_OWNER stay out of the expected text. 0x1200a9 holds none of the bits looked for and
  // gives no warning.
  const Case cases[] = {
      // Each right on its own, for a file.
      {L"write", false, L"O:BAD:(A;;0x2;;;BU)", L"BUILTIN\\Users: FILE_WRITE_DATA"},
      {L"append", false, L"O:BAD:(A;;0x4;;;BU)", L"BUILTIN\\Users: FILE_APPEND_DATA"},
      {L"delete", false, L"O:BAD:(A;;SD;;;AU)", L"NT AUTHORITY\\Authenticated Users: DELETE"},
      {L"change permissions", false, L"O:BAD:(A;;WD;;;WD)", L"Everyone: WRITE_DAC"},
      {L"take ownership", false, L"O:BAD:(A;;WO;;;IU)", L"NT AUTHORITY\\INTERACTIVE: WRITE_OWNER"},
      // Generic rights, mapped as for files.
      {L"generic write", false, L"O:BAD:(A;;GW;;;BU)",
       L"BUILTIN\\Users: FILE_WRITE_DATA FILE_APPEND_DATA"},
      {L"generic all", false, L"O:BAD:(A;;GA;;;" + user + L")",
       user + L": FILE_WRITE_DATA FILE_APPEND_DATA DELETE WRITE_DAC WRITE_OWNER"},
      {L"read and execute only", false, L"O:BAD:(A;;GRGX;;;BU)(A;;0x1200a9;;;WD)", L""},
      // A folder: creating files or folders in it and deleting what is in it.
      {L"folder: add file", true, L"O:BAD:(A;;0x2;;;BU)", L"BUILTIN\\Users: FILE_ADD_FILE"},
      {L"folder: add folder", true, L"O:BAD:(A;;0x4;;;BU)",
       L"BUILTIN\\Users: FILE_ADD_SUBDIRECTORY"},
      {L"folder: delete child", true, L"O:BAD:(A;;0x40;;;BU)",
       L"BUILTIN\\Users: FILE_DELETE_CHILD"},
      {L"folder: modify", true, L"O:BAD:(A;;0x1301bf;;;AU)",
       L"NT AUTHORITY\\Authenticated Users: FILE_ADD_FILE FILE_ADD_SUBDIRECTORY DELETE"},
      // The trusted accounts, the service's own included, may do anything.
      {L"trusted accounts", false,
       L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-"
       L"1853292631-2271478464)(A;;FA;;;" +
           std::wstring(kServiceAccount) + L")",
       L""},
      // Inherited ACEs count; ACEs only for the folder's children do not.
      {L"inherited", false, L"O:BAD:(A;ID;0x2;;;BU)", L"BUILTIN\\Users: FILE_WRITE_DATA"},
      {L"inherit only", true, L"O:BAD:(A;OICIIO;FA;;;BU)", L""},
      // ACEs in order: a deny first holds the right back, a deny after an allow does not.
      {L"deny first", false, L"O:BAD:(D;;0x2;;;BU)(A;;0x6;;;BU)",
       L"BUILTIN\\Users: FILE_APPEND_DATA"},
      {L"deny after", false, L"O:BAD:(A;;0x2;;;BU)(D;;0x2;;;BU)",
       L"BUILTIN\\Users: FILE_WRITE_DATA"},
      {L"deny to everyone", false, L"O:BAD:(D;;0x6;;;WD)(A;;0x6;;;BU)", L""},
      // The owner may always change the permissions, unless OWNER RIGHTS says otherwise.
      {L"owner", false, L"O:" + user + L"D:(A;;FA;;;SY)", user + L" (owner): WRITE_DAC"},
      {L"owner rights", false, L"O:" + user + L"D:(A;;FA;;;SY)(A;;0x1200a9;;;OW)", L""},
      // CREATOR OWNER and CREATOR GROUP on the object itself match no token: nobody gets them.
      {L"creator owner", false, L"O:" + user + L"D:(A;;0x2;;;CO)", user + L" (owner): WRITE_DAC"},
      {L"creator group", false, L"O:BAG:BUD:(A;;0x2;;;CG)", L""},
      {L"creator owner for children", true, L"O:BAD:(A;OICIIO;FA;;;CO)", L""},
      // No DACL at all: everyone may do everything.
      {L"null DACL", false, L"O:BAD:NO_ACCESS_CONTROL",
       L"Everyone: FILE_WRITE_DATA FILE_APPEND_DATA DELETE WRITE_DAC WRITE_OWNER"},
  };
  // A new double for each case, so that no descriptor of an earlier one is left behind.
  for (const Case& c : cases) {
    testing_support::AdminDouble admin;
    admin.file_security[L"C:\\apps\\x"] = c.sddl;
    // The path is asked for in another letter case than it is stored under. The cases that expect
    // a warning therefore also need the double to find a path whatever its case, as Windows does.
    EXPECT_EQ(WarningsFor(admin, {L"path", L"c:\\APPS\\x", c.folder}, kServiceAccount), c.expected)
        << c.what;
  }
}

// The three SIDs differ only in their last number; what sets the accounts apart is the names and
// groups the test below gives the double.
constexpr wchar_t kAlice[] = L"S-1-5-21-1-2-3-1002";  // an administrator
constexpr wchar_t kBob[] = L"S-1-5-21-1-2-3-1003";    // a member of Users
constexpr wchar_t kCarol[] = L"S-1-5-21-1-2-3-1004";  // whose groups the system cannot tell

// An account's groups count twice: membership of Administrators drops its warning altogether, and
// a deny to one of its groups takes rights from it. WarningsFor gets no service account here, so
// an empty expected text comes from the group lookup and not from the account being the service's
// own.
TEST(CtlWriteAccess, AnAdministratorIsTrustedAndADenyToAGroupHoldsBackItsMembers) {
  const std::wstring alice = kAlice, bob = kBob, carol = kCarol;
  struct Case {
    const wchar_t* what;
    std::wstring sddl;
    std::wstring expected;
  };
  // In "the user's group denied first" the deny takes 0x2 from bob before the allow of 0x6 is
  // reached, which leaves 0x4, FILE_APPEND_DATA. With the order turned round, the allow has
  // already given 0x2 and the later deny changes nothing. Where the groups are unknown the result
  // leans towards warning: the deny to Users is not counted for carol, so she is reported as able
  // to write.
  const Case cases[] = {
      // The administrator who copied the files in owns them: nothing they could not do anyway.
      {L"an administrator owns it", L"O:" + alice + L"D:(A;;FA;;;SY)", L""},
      {L"an administrator may write", L"O:BAD:(A;;FA;;;" + alice + L")", L""},
      {L"a user owns it", L"O:" + bob + L"D:(A;;FA;;;SY)", L"HOST\\bob (owner): WRITE_DAC"},
      {L"groups unknown", L"O:" + carol + L"D:(A;;FA;;;SY)", L"HOST\\carol (owner): WRITE_DAC"},
      // A deny to a group the account belongs to counts as one to the account, in order.
      {L"the user's group denied first", L"O:BAD:(D;;0x2;;;BU)(A;;0x6;;;" + bob + L")",
       L"HOST\\bob: FILE_APPEND_DATA"},
      {L"the user's group denied after", L"O:BAD:(A;;0x2;;;" + bob + L")(D;;0x2;;;BU)",
       L"HOST\\bob: FILE_WRITE_DATA"},
      {L"another group denied", L"O:BAD:(D;;0x2;;;BG)(A;;0x2;;;" + bob + L")",
       L"HOST\\bob: FILE_WRITE_DATA"},
      {L"a group denied, groups unknown", L"O:BAD:(D;;0x2;;;BU)(A;;0x2;;;" + carol + L")",
       L"HOST\\carol: FILE_WRITE_DATA"},
      // A group's own members are not looked up: a deny to Users holds back no other group.
      {L"a group allowed", L"O:BAD:(D;;0x2;;;BU)(A;;0x2;;;AU)",
       L"NT AUTHORITY\\Authenticated Users: FILE_WRITE_DATA"},
  };
  for (const Case& c : cases) {
    testing_support::AdminDouble admin;
    // Two steps lead from a SID to its groups: user_names gives the name, and local_groups is
    // keyed by that name, so both must spell it alike. Carol has a name but no entry in
    // local_groups, which is what makes her groups unknown.
    admin.user_names = {{alice, L"HOST\\alice"}, {bob, L"HOST\\bob"}, {carol, L"HOST\\carol"}};
    admin.local_groups = {{L"HOST\\alice", {L"Users", L"Administrators"}},
                          {L"HOST\\bob", {L"Users"}}};
    admin.file_security[L"C:\\apps\\x"] = c.sddl;
    EXPECT_EQ(WarningsFor(admin, {L"path", L"C:\\apps\\x", false}), c.expected) << c.what;
  }
}

// Whether a condition holds depends on the token at the time of access, which the check does not
// have. Both kinds are therefore read towards a warning: a conditional allow counts as given, a
// conditional deny as absent. A plain deny in front of a conditional allow still counts.
TEST(CtlWriteAccess, AConditionalAllowMayAllowAndAConditionalDenyHoldsNothingBack) {
  using testing_support::AceEntry;
  // The SID of BUILTIN\Users, the account named in the expected texts.
  const platform::Sid users = testing_support::SidOf(L"S-1-5-32-545");
  constexpr BYTE kAllow = ACCESS_ALLOWED_ACE_TYPE, kDeny = ACCESS_DENIED_ACE_TYPE;
  // Windows stores conditional ACEs under the callback types; the plain types above serve for
  // comparison in the same lists.
  constexpr BYTE kAllowIf = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
  constexpr BYTE kDenyIf = ACCESS_DENIED_CALLBACK_ACE_TYPE;
  struct Case {
    const char* what;
    std::vector<AceEntry> entries;
    std::wstring expected;
  };
  // An entry gives type, inheritance flags, mask and SID, and the list order is the ACE order. In
  // the third case the deny removes FILE_WRITE_DATA (0x2) from the 0x6 allowed after it, and
  // FILE_APPEND_DATA (0x4) remains. The last entry is inherit-only: it applies to the folder's
  // children and not to the object carrying it.
  const Case cases[] = {
      {"allowed on a condition", {{kAllowIf, 0, FILE_WRITE_DATA, users}},
       L"BUILTIN\\Users: FILE_WRITE_DATA"},
      {"denied on a condition first",
       {{kDenyIf, 0, FILE_WRITE_DATA, users}, {kAllow, 0, FILE_WRITE_DATA, users}},
       L"BUILTIN\\Users: FILE_WRITE_DATA"},
      {"denied first, then allowed on a condition",
       {{kDeny, 0, FILE_WRITE_DATA, users}, {kAllowIf, 0, FILE_WRITE_DATA | FILE_APPEND_DATA, users}},
       L"BUILTIN\\Users: FILE_APPEND_DATA"},
      {"allowed on a condition, only to children",
       {{kAllowIf, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, FILE_WRITE_DATA, users}}, L""},
  };
  for (const Case& c : cases) {
    testing_support::AdminDouble admin;
    // These descriptors are built from entries and go into file_descriptors, not file_security,
    // which takes SDDL. Administrators own the object, so the owner's implied WRITE_DAC brings no
    // warning of its own into the result.
    admin.file_descriptors[L"C:\\apps\\x"] =
        testing_support::DescriptorOf(testing_support::SidOf(L"S-1-5-32-544"), c.entries);
    EXPECT_EQ(WarningsFor(admin, {L"path", L"C:\\apps\\x", false}), c.expected) << c.what;
  }
}

// FoldersAbove works on the text alone, so none of these paths has to exist. The order matters
// too: the nearest folder comes first and the root last.
TEST(CtlWriteAccess, TheFoldersAboveReachTheRootOfTheVolumeOrShare) {
  struct Case {
    std::wstring path;
    std::vector<std::wstring> above;
  };
  // For "C:\Apps\My App" the root is 3 characters long. The walk back finds the separator before
  // "My App" and gives "C:\Apps", then reaches the root and gives "C:\" with its backslash kept. A
  // path that is nothing but a root has nothing above it, and so has "\\server\share", where the
  // root takes up the whole text. A relative path has root length 0 and gives an empty list.
  const Case cases[] = {
      {L"C:\\Apps\\My App", {L"C:\\Apps", L"C:\\"}},
      {L"C:\\Apps\\My App\\", {L"C:\\Apps", L"C:\\"}},
      {L"C:\\Apps", {L"C:\\"}},
      {L"C:\\", {}},
      {L"\\\\server\\share\\apps\\my", {L"\\\\server\\share\\apps", L"\\\\server\\share\\"}},
      {L"\\\\server\\share", {}},
      {L"\\\\?\\C:\\Apps\\my", {L"\\\\?\\C:\\Apps", L"\\\\?\\C:\\"}},
      {L"\\\\?\\UNC\\server\\share\\my", {L"\\\\?\\UNC\\server\\share\\"}},
      {L"apps\\my", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldersAbove(c.path), c.above) << c.path;
}

// The same masks give fewer warnings here than for the folder itself, because the rights to add
// files or folders are left out: adding beside the folder on the way down does not replace it.
TEST(CtlWriteAccess, AFolderAboveCountsWhatRemovesOrRenamesTheFolderBelowIt) {
  struct Case {
    const wchar_t* what;
    std::wstring sddl;
    std::wstring expected;
  };
  // 0x1200ad is the read and execute mask 0x1200a9 with 0x4 added, the right to create folders,
  // which does not count above. Of 0x1301bf only DELETE remains, since the mask lacks 0x40. Full
  // control holds all four rights looked for.
  const Case cases[] = {
      // What every user may do to a volume's root: create folders of their own.
      {L"add a folder", L"O:BAD:(A;;0x1200ad;;;AU)", L""},
      {L"delete a child", L"O:BAD:(A;;0x40;;;BU)", L"BUILTIN\\Users: FILE_DELETE_CHILD"},
      {L"modify", L"O:BAD:(A;;0x1301bf;;;AU)", L"NT AUTHORITY\\Authenticated Users: DELETE"},
      {L"full control", L"O:BAD:(A;;FA;;;WD)",
       L"Everyone: FILE_DELETE_CHILD DELETE WRITE_DAC WRITE_OWNER"},
  };
  for (const Case& c : cases) {
    testing_support::AdminDouble admin;
    admin.file_security[L"C:\\apps"] = c.sddl;
    // The last true marks the path as a folder above. RightsFor looks at that before it looks at
    // folder, so setting both gives the shorter table.
    EXPECT_EQ(WarningsFor(admin, {L"folder above", L"C:\\apps", true, true}), c.expected)
        << c.what;
  }
}

// A path that is not there gives an empty list, while a failed read gives one warning that carries
// the error, so that the user does not take "could not look" for "nobody else may change it".
TEST(CtlWriteAccess, AMissingPathIsNoWarningAndAnUnreadableOneSaysSo) {
  testing_support::AdminDouble admin;
  // Held for the whole test, because CheckWriteAccess is called here directly and not through
  // WarningsFor.
  platform::ScopedAdminApi scoped(admin);
  GroupMembership membership;
  EXPECT_TRUE(
      CheckWriteAccess({L"program file", L"C:\\not here\\app.exe", false}, L"", membership).empty());
  admin.file_security[L"C:\\x"] = L"O:BAD:(A;;FA;;;BA)";
  // Set only after the missing path has been checked, since it gives an answer for paths that have
  // no descriptor of their own. The text cannot be turned into a descriptor, so the read fails
  // with an error other than "not found".
  admin.other_files_security = L"not SDDL";
  const auto warnings = CheckWriteAccess({L"host file", L"C:\\y", false}, L"", membership);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 tests how the text begins. What follows the colon is the description of
  // the error and is left uncompared.
  EXPECT_EQ(warnings[0].Text().rfind(L"cannot read who may change the host file C:\\y: ", 0), 0u)
      << warnings[0].Text();
}

// Simpler than the function of this name in write_access.cpp: it knows only backslashes and would
// give "C:" for a file directly in the root. The paths used here therefore lie at least one folder
// below the root, and the host, for which it is called twice, at least two.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// A command's program in a folder of its own, both removed when the test ends.
struct CommandFile {
  // The file must exist, because PathsOfService leaves out a command whose file is not found. It
  // is never run, so an empty one will do.
  explicit CommandFile(const std::wstring& stem)
      : folder(testing_support::UniqueTempPath(stem)), file(folder + L"\\check.exe") {
    CreateDirectoryW(folder.c_str(), nullptr);
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  }
  // The file goes first, since RemoveDirectoryW removes only an empty folder.
  ~CommandFile() {
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
  }
  // The order of declaration matters: members are initialized in it, and file is built from
  // folder.
  std::wstring folder, file;
};

// In each round one path alone is open to Users and the rest are closed, so the output must hold
// one warning, with the right label for that path. This also covers the collecting of the paths:
// one that PathsOfService missed would give no warning at all.
TEST(CtlWriteAccess, ShowInstallAndSetWarnForEachPathOfTheService) {
  Named service(L"ctl-write-access");
  const std::wstring program = L"C:\\windows\\system32\\cmd.exe";  // apart from the host
  // For output only the folder is collected, not the file, so the case below names "C:\vex-logs".
  // Neither folder has to exist, because their descriptors come from the double.
  const std::wstring working = L"C:\\vex-work", output = L"C:\\vex-logs\\out.log";
  const std::wstring host = testing_support::HostPath();
  // The check commands run as the service's account too: each in a folder of its own.
  const CommandFile health(L"health"), gate(L"gate");
  struct Case {
    const wchar_t* what;
    std::wstring path;
  };
  // The labels must match those PathsOfService makes. For a command they start with the name of
  // the configuration value, and for a folder above with "folder above the" and the label of the
  // folder below it.
  const Case cases[] = {{L"program file", program},
                        {L"program folder", FolderOf(program)},
                        {L"host file", host},
                        {L"host folder", FolderOf(host)},
                        {L"working folder", working},
                        {L"output folder", FolderOf(output)},
                        {L"HealthCommand file", health.file},
                        {L"HealthCommand folder", health.folder},
                        {L"StartGateCommand file", gate.file},
                        {L"StartGateCommand folder", gate.folder},
                        {L"folder above the program folder", L"C:\\windows"},
                        {L"folder above the host folder", FolderOf(FolderOf(host))}};
  // The command's file is in quotes and followed by an argument, so the check has to split the
  // command line to arrive at health.file; "--probe" must not end up in the path.
  const std::vector<std::wstring> install = {
      L"install", service.name,     L"--start", L"demand", L"--working-directory",
      working,    L"--output-file", output,
      L"--health-command", L"\"" + health.file + L"\" --probe",
      L"--start-gate", L"\"" + gate.file + L"\"",
      L"--",     program,
      L"/c",      L"exit"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    testing_support::AdminDouble admin;
    // The answer for paths not named in file_security. Without it they could count as missing,
    // which gives no warning either but would not show that SYSTEM, Administrators and read access
    // for Users are accepted.
    admin.other_files_security = kClean;
    admin.file_security[c.path] = L"O:BAD:(A;;0x1301bf;;;BU)";
    platform::ScopedAdminApi scoped(admin);
    // Ends at the colon, before the rights: the same mask gives different names for a file, a
    // folder and a folder above.
    const std::wstring expected =
        L"BUILTIN\\Users may change the " + std::wstring(c.what) + L" " + c.path + L": ";
    // The first case installs; install warns as show does.
    if (i == 0) {
      ASSERT_EQ(RunTool(install), 0) << admin.Err();
      EXPECT_NE(admin.Err().find(L"vexKeplowctl: warning: " + expected), std::wstring::npos)
          << admin.Err();
    }
    ASSERT_EQ(RunTool({L"show", service.name}), 0) << admin.Err();
    const std::wstring out = admin.Out();
    EXPECT_NE(out.find(L"  WARNING: " + expected), std::wstring::npos) << c.what << "\n" << out;
    // The search starts behind the expected warning, so a hit means a second one: another path
    // wrongly reported, or the same path listed twice under different labels.
    EXPECT_EQ(out.find(L"may change the", out.find(expected) + expected.size()), std::wstring::npos)
        << "one warning only: " << out;
  }
  {
    testing_support::AdminDouble admin;
    admin.other_files_security = kClean;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(RunTool({L"show", service.name}), 0) << admin.Err();
    EXPECT_NE(admin.Out().find(L"Who may change what it runs\r\n  Only SYSTEM, Administrators, "
                               L"TrustedInstaller and the service's account."),
              std::wstring::npos)
        << admin.Out();
    // set warns too, and the service's own account may write.
    admin.file_security[working] = L"O:BAD:(A;;FA;;;LS)(A;;0x2;;;NS)";
    admin.out_bytes.clear();
    ASSERT_EQ(RunTool({L"set", service.name, L"--account", L"LocalService"}), 0) << admin.Err();
    // For a folder the bit 0x2 carries the name FILE_ADD_FILE; for a file it would be
    // FILE_WRITE_DATA.
    EXPECT_NE(admin.Err().find(L"vexKeplowctl: warning: NT AUTHORITY\\NETWORK SERVICE may change "
                               L"the working folder C:\\vex-work: FILE_ADD_FILE"),
              std::wstring::npos)
        << admin.Err();
    // Fails if set judges the paths by the account the service had before rather than the one it
    // has just been given.
    EXPECT_EQ(admin.Err().find(L"LOCAL SERVICE"), std::wstring::npos) << admin.Err();
  }
}

// Reads the key through the registry functions directly, not through the double, and so shows what
// was stored rather than what was asked for. A failure comes back as text in angle brackets, which
// equals no SDDL string: the comparison fails and prints the cause.
std::wstring KeySddl(const std::wstring& service) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service).c_str(), 0, READ_CONTROL,
                    &key) != ERROR_SUCCESS)
    return L"<no key>";
  BYTE buffer[4096];
  DWORD size = sizeof buffer;
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const LSTATUS status = RegGetKeySecurity(key, parts, buffer, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<error " + std::to_wstring(status) + L">";
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer, SDDL_REVISION_1, parts, &text,
                                                       nullptr);
  // Copied before the text is freed: the conversion allocates it, and the caller must release it
  // with LocalFree.
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// Records whether the key was already private when the first value was written.
class KeyOrderAdmin : public testing_support::AdminDouble {
 public:
  // Empty until the first value is written. Comparing it with true therefore fails in two cases:
  // when a value came before the descriptor, and when no value was written at all.
  std::optional<bool> private_before_values;
  LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD type, const BYTE* data,
                         DWORD size) override {
    // Only the first write decides, since a descriptor set later would not undo the time in which
    // a value could be read. The call is then passed on, so that install runs as usual.
    if (!private_before_values) private_before_values = !key_security_set.empty();
    return AdminDouble::RegSetValueExW(key, name, type, data, size);
  }
};

// Checked twice for each account: in the call the double records, with its flags and SDDL, and in
// the key read back afterwards.
TEST(CtlParametersKey, InstallMakesItPrivateForTheAccountBeforeAnyValueIsWritten) {
  struct Case {
    std::wstring account;  // "NT SERVICE\\" alone: the service's own virtual account
    std::wstring reader;   // the account's ACE, "" for none
  };
  // For LocalSystem no reader ACE is expected, because the SYSTEM entry with full access already
  // covers it. For the virtual account the account's SID and the service SID are the same, so one
  // read ACE serves both and no duplicate may appear.
  const Case cases[] = {
      {L"LocalSystem", L""},
      {L"LocalService", L"(A;CI;KR;;;LS)"},
      {L"NetworkService", L"(A;CI;KR;;;NS)"},
      {L"NT SERVICE\\", L""},  // the service SID itself: its ACE follows
  };
  for (const Case& c : cases) {
    Named service(L"ctl-private");
    const std::wstring account =
        c.account == L"NT SERVICE\\" ? c.account + service.name : c.account;
    KeyOrderAdmin admin;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--account", account,
                       L"--", L"C:\\windows\\system32\\cmd.exe", L"/c", L"exit"}),
              0)
        << account << ": " << admin.Err();
    // The P makes the DACL protected: rules inherited from the Services key, which let users read,
    // do not apply. CI passes the entries on to subkeys. SYSTEM and Administrators get full
    // access, the account and the service SID only read.
    const std::wstring expected = L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)" + c.reader +
                                  L"(A;CI;KR;;;" + ServiceSid(service.name) + L")";
    ASSERT_EQ(admin.key_security_set.size(), 1u) << account;
    // The protected flag has to be in the call as well as the P in the text.
    EXPECT_EQ(
        admin.key_security_set[0].info,
        static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION));
    EXPECT_EQ(admin.key_security_set[0].sddl, expected) << account;
    EXPECT_EQ(admin.private_before_values, true) << account;
    // Wine stores the descriptor as given and reads it back unchanged.
    EXPECT_EQ(KeySddl(service.name), expected) << account;
  }
}

// The new account's read ACE must take the place of the old one. Were LS still in the text beside
// NS, the former account could go on reading the key.
TEST(CtlParametersKey, SetAccountKeepsTheReadAceInStep) {
  Named service(L"ctl-private-set");
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--account", L"LocalService",
                     L"--", L"C:\\windows\\system32\\cmd.exe"}),
            0)
      << admin.Err();
  ASSERT_EQ(RunTool({L"set", service.name, L"--account", L"NetworkService"}), 0) << admin.Err();
  EXPECT_EQ(KeySddl(service.name), L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;NS)(A;CI;KR;;;" +
                                       ServiceSid(service.name) + L")");
  // The count below stays at 2, one descriptor from install and one from the account change; a
  // third would mean that a change of description rewrote the key.
  ASSERT_EQ(RunTool({L"set", service.name, L"--description", L"no account change"}), 0);
  EXPECT_EQ(admin.key_security_set.size(), 2u) << "only an account change rewrites it";
}

TEST(CtlParametersKey, AnAccountWithoutAKnownSidLeavesTheKeyAsItIsAndSaysSo) {
  // Wine finds no SID for a managed service account, and gives no service SID (124): nothing
  // would admit the service to a private key.
  const std::wstring managed = L"EXAMPLE\\app-gmsa$";
  Named service(L"ctl-no-sid");
  testing_support::AdminDouble admin;
  admin.service_sid_info = false;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--account", managed, L"--",
                     L"C:\\windows\\system32\\cmd.exe"}),
            0)
      << admin.Err();
  // No descriptor was even attempted, as opposed to one set and then taken back.
  EXPECT_TRUE(admin.key_security_set.empty());
  EXPECT_NE(admin.Err().find(L"vexKeplowctl: warning: the Parameters key is not made private: no "
                             L"SID is found for the account " +
                             managed),
            std::wstring::npos)
      << admin.Err();
  EXPECT_NE(KeySddl(service.name).find(L"BU)"), std::wstring::npos)
      << "the Services key's inherited rule lets users read it: " << KeySddl(service.name);

  // set --account to such an account leaves a private key private for the old account.
  Named other(L"ctl-no-sid");
  // LocalService has a known SID, so this key is made private although service_sid_info is still
  // off. That gives the following set a private key to leave alone.
  ASSERT_EQ(RunTool({L"install", other.name, L"--start", L"demand", L"--account", L"LocalService",
                     L"--", L"C:\\windows\\system32\\cmd.exe"}),
            0)
      << admin.Err();
  // The exit code is still 0: the account is changed, and the key that was left as it is brings a
  // warning, not a failure.
  ASSERT_EQ(RunTool({L"set", other.name, L"--account", managed}), 0) << admin.Err();
  EXPECT_NE(admin.Err().find(L"vexKeplowctl: warning: the Parameters key keeps the rights it "
                             L"had: no SID is found for the account " +
                             managed),
            std::wstring::npos)
      << admin.Err();
  EXPECT_EQ(KeySddl(other.name), L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;LS)(A;CI;KR;;;" +
                                     ServiceSid(other.name) + L")");
}

// Returns void because the ASSERT macros need it. A failed one leaves only this function, and the
// calling test goes on.
void SetKeyDacl(const std::wstring& service, const wchar_t* sddl) {
  HKEY key = nullptr;
  // Changing the DACL needs WRITE_DAC on the handle.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service).c_str(), 0,
                          WRITE_DAC | KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  // Only the DACL is replaced; the owner that install set stays.
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  LocalFree(descriptor);
  RegCloseKey(key);
}

TEST(CtlParametersKey, ShowSaysWhetherItIsPrivateAndWarnsWhenAllUsersReadSecrets) {
  Named service(L"ctl-key-show");
  testing_support::AdminDouble admin;
  admin.other_files_security = kClean;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--", L"C:\\app.exe"}), 0)
      << admin.Err();
  // Clears the earlier output first, so that each check, above all those for a missing warning,
  // sees the text of one show alone.
  const auto show = [&] {
    admin.out_bytes.clear();
    EXPECT_EQ(RunTool({L"show", service.name}), 0) << admin.Err();
    return admin.Out();
  };
  EXPECT_NE(show().find(L"  Access               private (SYSTEM, Administrators and the "
                        L"service's account)\r\n"),
            std::wstring::npos)
      << admin.Out();

  // The common beginning of the warnings on secrets, used to look for their absence whichever
  // account or secret they would name.
  const std::wstring warning = L"WARNING: every user may read the Parameters key";
  struct Case {
    const wchar_t* what;
    const wchar_t* sddl;
    std::vector<std::wstring> program;  // set before showing; empty: as it was
    bool with_environment;
    std::wstring access, warned;  // "" for no warning
    std::wstring changed = L"";   // the warning for another account that may change the key
  };
  // The cases run in order on one service, and an empty program keeps the one before. The
  // arguments set by the second case thus stay until the third sets the program without any, which
  // leaves the environment as the only secret. 0x1, the right to query values, is enough to count
  // as reading. A single account that reads makes the key "not private" but brings no warning
  // about every user. The "\r\n" after "not private" makes sure that no reader is named where
  // others may only write or change permissions.
  const Case cases[] = {
      {L"users read, nothing secret",
       L"D:(A;;KA;;;BA)(A;CI;KR;;;BU)",
       {},
       false,
       L"not private: BUILTIN\\Users may read it",
       L""},
      {L"users read arguments",
       L"D:(A;;KA;;;BA)(A;;GR;;;BU)",
       {L"--", L"C:\\app.exe", L"--token", L"x"},
       false,
       L"not private: BUILTIN\\Users may read it",
       warning + L" (BUILTIN\\Users), and it holds the program's arguments"},
      {L"everyone reads the environment",
       L"D:(A;;KA;;;BA)(A;;0x1;;;WD)",
       {L"--", L"C:\\app.exe"},
       true,
       L"not private: Everyone may read it",
       warning + L" (Everyone), and it holds ProgramEnvironment values"},
      {L"one other account reads",
       L"D:(A;;KA;;;BA)(A;;KR;;;S-1-5-21-1-2-3-1001)",
       {},
       true,
       L"not private: S-1-5-21-1-2-3-1001 may read it",
       L""},
      {L"users denied first", L"D:(D;;KR;;;BU)(A;;KR;;;BU)(A;;KA;;;BA)", {}, true, L"private", L""},
      {L"users may write, not read",
       L"D:(A;;KA;;;BA)(A;;KW;;;BU)",
       {},
       true,
       L"not private\r\n",
       L"",
       L"BUILTIN\\Users: KEY_SET_VALUE, KEY_CREATE_SUB_KEY"},
      {L"one account may re-permission it",
       L"D:(A;;KA;;;BA)(A;;WD;;;AU)",
       {},
       false,
       L"not private\r\n",
       L"",
       L"NT AUTHORITY\\Authenticated Users: WRITE_DAC"},
  };
  for (const Case& c : cases) {
    if (!c.program.empty()) {
      std::vector<std::wstring> set = {L"set", service.name};
      set.insert(set.end(), c.program.begin(), c.program.end());
      ASSERT_EQ(RunTool(set), 0) << admin.Err();
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service.name).c_str(), 0,
                            KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    if (c.with_environment) {
      // The written \0 and the literal's own terminator give the two nulls that end a
      // REG_MULTI_SZ. sizeof counts both: 9 characters, 18 bytes.
      const wchar_t entries[] = L"TOKEN=x\0";
      RegSetValueExW(key, L"ProgramEnvironment", 0, REG_MULTI_SZ,
                     reinterpret_cast<const BYTE*>(entries), sizeof entries);
    } else {
      // Removes what an earlier case may have written. The result is not looked at, because the
      // value may well not be there.
      RegDeleteValueW(key, L"ProgramEnvironment");
    }
    RegCloseKey(key);
    // Comes after the values are written, so that show finds the case's contents and its DACL
    // together. Each DACL in the table leaves Administrators full access, and the next round opens
    // the key for writing again.
    SetKeyDacl(service.name, c.sddl);
    const std::wstring out = show();
    EXPECT_NE(out.find(L"  Access               " + c.access), std::wstring::npos) << c.what << "\n"
                                                                                   << out;
    if (c.warned.empty())
      EXPECT_EQ(out.find(warning), std::wstring::npos) << c.what << "\n" << out;
    else
      EXPECT_NE(out.find(L"  " + c.warned), std::wstring::npos) << c.what << "\n" << out;
    const std::wstring changed = L"WARNING: the Parameters key may be changed by ";
    // Checked apart from the warning on reading, since the two do not depend on each other: Users
    // with KW may change the key without being able to read it. The ": whoever" right behind the
    // list makes sure that no further right is named.
    if (c.changed.empty())
      EXPECT_EQ(out.find(changed), std::wstring::npos) << c.what << "\n" << out;
    else
      EXPECT_NE(out.find(L"  " + changed + c.changed + L": whoever"), std::wstring::npos)
          << c.what << "\n"
          << out;
  }
  SetKeyDacl(service.name, L"D:(A;CI;KA;;;BA)(A;CI;KA;;;SY)");  // for the removal
}

}  // namespace
}  // namespace ctl
