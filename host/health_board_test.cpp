// The host's health board: what a reader finds in it, who may do what with it, and a name that
// someone else made first.
#include "host/health_board.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include <utility>
#include <vector>

#include "host/health_watch.h"
#include "platform/object_security.h"
#include "platform/service_sid.h"
#include "platform/win_api.h"
#include "testing/child_script.h"
#include "testing/os_double.h"
#include "testing/token_double.h"

namespace {

using host::CheckResult;
using host::THealthBoard;

// Process id and tick count keep concurrent runs and earlier tests apart: stem "hb" in process
// 1234 at tick 567890 gives "hb1234_567890". The tick count moves in steps of several
// milliseconds, so two quick calls with one stem can return the same name.
std::wstring UniqueService(const wchar_t* stem) {
  return stem + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
}

// What a second process sees: the board opened by name, for reading only.
std::optional<launch::HealthFigures> ReadBoard(const std::wstring& service) {
  platform::UniqueKernelHandle section(
      OpenFileMappingW(FILE_MAP_READ, FALSE, launch::HealthBoardName(service).c_str()));
  // No section of that name: the tests take this nullopt to mean that the board is gone.
  if (!section) return std::nullopt;
  // A length of 0 maps the section to its end, whatever size its maker gave it.
  const void* view = MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return std::nullopt;
  // Must come before the unmap, because the layout reference points into the view. The result is
  // empty as well when the board is caught half written.
  auto figures = launch::ReadHealthFigures(*static_cast<const launch::HealthBoardLayout*>(view));
  UnmapViewOfFile(view);
  return figures;
}

// Takes a board through its life: Create publishes blank figures, each later call adds its own,
// and the name goes with the board.
TEST(HealthBoardHost, PublishesEachResultForAReader) {
  const std::wstring service = UniqueService(L"hb");
  auto board = THealthBoard::Create(service);
  ASSERT_TRUE(board);
  auto figures = ReadBoard(service);
  ASSERT_TRUE(figures) << "the version is there before any result";
  EXPECT_EQ(figures->LastCheck.Outcome, launch::CheckOutcome::None);

  CheckResult gate;
  gate.Outcome = CheckResult::Kind::Failed;
  gate.Code = 7;
  board->PublishGate(gate);
  CheckResult check;
  check.Outcome = CheckResult::Kind::TimedOut;
  check.TimeoutSeconds = 10;
  board->PublishCheck(check, 2);
  board->PublishMemory(5 << 20);
  // Each Publish call writes the whole of figures_, so the gate result must still be there after
  // the check and the memory figure that followed it.
  figures = ReadBoard(service);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->Gate.Outcome, launch::CheckOutcome::Failed);
  EXPECT_EQ(figures->Gate.Code, 7u);
  EXPECT_EQ(figures->LastCheck.Outcome, launch::CheckOutcome::TimedOut);
  EXPECT_EQ(figures->LastCheck.TimeoutSeconds, 10u);
  // FILETIME counts 100 ns units from 1601, so a high half of 0 would mean a time within the first
  // 430 seconds or so of that year: no real clock reading.
  EXPECT_NE(figures->LastCheck.At.dwHighDateTime, 0u) << "when it was judged";
  EXPECT_EQ(figures->FailuresInRow, 2u);
  EXPECT_EQ(figures->CommittedBytes, ULONGLONG{5} << 20);

  // ReadBoard has closed its own handle and view by now, so the board holds the last references
  // and Windows drops the name with them.
  board.reset();
  EXPECT_FALSE(ReadBoard(service)) << "gone with the host's last handle";
}

// The owner and DACL of a section, read through a handle opened by name with READ_CONTROL.
struct SectionSecurity {
  // The one allocation here: owner and dacl point into it, so they are valid only as long as this
  // object lives.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  explicit SectionSecurity(const std::wstring& service) {
    platform::UniqueKernelHandle section(
        OpenFileMappingW(READ_CONTROL, FALSE, launch::HealthBoardName(service).c_str()));
    // Leaves all three pointers null; the callers' checks on owner or dacl then fail instead of
    // reading through them.
    if (!section) return;
    GetSecurityInfo(section.Get(), SE_KERNEL_OBJECT,
                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                    &dacl, nullptr, &descriptor);
  }
  // LocalFree accepts null, which is what a failed open leaves.
  ~SectionSecurity() { LocalFree(descriptor); }
};

// A null SID, as from a section that could not be opened, compares unequal. The cast is there
// because EqualSid takes non-const pointers.
bool Same(PSID sid, const platform::Sid& expected) {
  return sid != nullptr && EqualSid(sid, const_cast<BYTE*>(expected.data()));
}

// SE_GROUP_OWNER is the bit that ChooseBoardWriter looks for; the enabled bits alone do not let a
// group be named as owner, as one case below shows.
constexpr DWORD kGroupOwner = SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_OWNER;

// The cases walk down the order of choice: the service SID as user or owner group, then
// Administrators, then the account itself, which is the one result that is not exclusive.
TEST(HealthBoardHost, TheWriterIsTheServiceSidWhenTheTokenMayNameIt) {
  const std::wstring service = L"BoardWriter";
  const platform::Sid service_sid = platform::ServiceSidBytes(service);
  // Ties the byte form of the SID to its string form, so that the cases below do not rest on
  // ServiceSidBytes alone.
  ASSERT_EQ(service_sid,
            testing_support::SidFromString(platform::ServiceSid(service).c_str()));
  const platform::Sid administrators = platform::WellKnownSid(WinBuiltinAdministratorsSid);
  const platform::Sid account = testing_support::SidFromString(L"S-1-5-21-1-2-3-1001");
  struct Case {
    const char* what;
    platform::TokenSids token;
    platform::Sid owner;
    bool exclusive;
  } cases[] = {
      {"the SCM's token: the service SID as owner group", {account, {{service_sid, kGroupOwner}}},
       service_sid, true},
      {"a virtual account: the user is the service SID", {service_sid, {}}, service_sid, true},
      {"the service SID without SE_GROUP_OWNER is never named",
       {account, {{service_sid, SE_GROUP_ENABLED}, {administrators, kGroupOwner}}},
       administrators, true},
      {"another service's SID does not count",
       {account, {{platform::ServiceSidBytes(L"Other"), kGroupOwner}}}, account, false},
      {"Administrators deny-only (a filtered token)",
       {account, {{administrators, SE_GROUP_USE_FOR_DENY_ONLY | SE_GROUP_OWNER}}}, account,
       false},
      {"SID type none under an ordinary account", {account, {}}, account, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The name is spelled in another case than the one the SIDs were made from: service names
    // ignore case, so the SID must too.
    const host::BoardWriter writer = host::ChooseBoardWriter(L"boardWRITER", c.token);
    EXPECT_EQ(writer.Owner, c.owner);
    EXPECT_EQ(writer.Exclusive, c.exclusive);
  }
}

// Creates a board under a made-up token, then reads the real section's owner and DACL back, entry
// by entry.
TEST(HealthBoardHost, OwnedAndWrittenByTheServiceSidAloneOthersOnlyRead) {
  const std::wstring service = UniqueService(L"hbSid");
  const platform::Sid service_sid = platform::ServiceSidBytes(service);
  testing_support::TokenDouble token;
  token.user = testing_support::SidFromString(L"S-1-5-19");  // LocalService, shared by many
  token.groups = {{service_sid, kGroupOwner}};
  std::unique_ptr<THealthBoard> board;
  {
    // The token double is needed for Create alone; what follows inspects the section through
    // direct Windows calls.
    platform::ScopedWinApi scoped(token);
    board = THealthBoard::Create(service);
  }
  ASSERT_TRUE(board);
  const SectionSecurity security(service);
  // Also stops the test when the section could not be opened, before AceCount is read through a
  // null pointer.
  ASSERT_NE(security.dacl, nullptr);
  EXPECT_TRUE(Same(security.owner, service_sid)) << "the owner the tool checks";
  std::vector<std::pair<platform::Sid, DWORD>> aces;
  for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(security.dacl, i, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // SidStart is just the first DWORD of a SID of variable length that runs on behind it, so the
    // SID is copied from that address for GetLengthSid bytes.
    const auto* sid = reinterpret_cast<const BYTE*>(&ace->SidStart);
    aces.emplace_back(platform::Sid(sid, sid + GetLengthSid(const_cast<BYTE*>(sid))), ace->Mask);
  }
  // Spelled out again because kReaderAccess is local to health_board.cpp; a change of the readers'
  // rights there has to be made here too.
  constexpr DWORD kRead = SECTION_QUERY | SECTION_MAP_READ | READ_CONTROL;
  const std::vector<std::pair<platform::Sid, DWORD>> expected = {
      {service_sid, SECTION_ALL_ACCESS},
      {platform::WellKnownSid(WinLocalSystemSid), kRead},
      {platform::WellKnownSid(WinBuiltinAdministratorsSid), kRead}};
  // Vectors compare in order and in length, so a swapped or an additional entry fails as well.
  EXPECT_EQ(aces, expected) << "nothing for the account, which other services share";
}

// Plants a section under the board's name before Create runs. The first three cases reach the
// comparison of owner and DACL or the refusal of access, the last one admits SYSTEM alone; in
// each, Create must return nullptr and leave the bytes as they were.
TEST(HealthBoardHost, ANameSomeoneElseMadeIsLeftAlone) {
  // Under Wine the host's writer is Administrators: a squatter naming that owner (as an
  // administrator could) still differs in its DACL.
  struct Case {
    const char* what;
    const wchar_t* sddl;  // nullptr: the creator's defaults
  } cases[] = {
      {"the creator's defaults", nullptr},
      {"the same owner, but writable by everyone",
       L"O:BAD:(A;;0xF001F;;;BA)(A;;0x20005;;;SY)(A;;0x20005;;;BA)(A;;0x2;;;WD)"},
      {"no DACL: open to everyone", L"O:BAD:NO_ACCESS_CONTROL"},
      {"one that does not admit the host", L"O:SYD:(A;;0xF001F;;;SY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring service = UniqueService(L"hbSquat");
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    // Without an SDDL string the descriptor stays null, and the section is created with no
    // attributes at all.
    if (c.sddl != nullptr) {
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
          c.sddl, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr));
    }
    platform::UniqueKernelHandle squatter(
        CreateFileMappingW(INVALID_HANDLE_VALUE, c.sddl ? &attributes : nullptr, PAGE_READWRITE, 0,
                           4096, launch::HealthBoardName(service).c_str()));
    // The section keeps its own copy of the security descriptor, so this one can go at once; for
    // the case without SDDL it frees null.
    LocalFree(attributes.lpSecurityDescriptor);
    ASSERT_TRUE(squatter);
    // The handle got its access when the section was created, so this mapping works even where the
    // DACL would refuse a new open.
    auto* planted = static_cast<BYTE*>(MapViewOfFile(squatter.Get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(planted, nullptr);
    // A mark that a publish over the start of the layout would disturb; the rest of a new section
    // is zero.
    planted[0] = 0x5A;

    testing_support::OsDouble os;
    platform::ScopedWinApi scoped(os);
    EXPECT_FALSE(THealthBoard::Create(service));
    EXPECT_EQ(planted[0], 0x5A) << "nothing written into it";
    EXPECT_EQ(planted[4], 0) << "no sequence started";
    // One refusal gives one debugger line. The text looked for is common to the messages for a
    // denied open and for a foreign owner or DACL.
    const auto lines = os.DebugOutput();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"exists already"), std::wstring::npos);
    UnmapViewOfFile(planted);
  }
}

// The reader's handle and view keep the section alive after its host has gone, so the next Create
// finds the name taken and has to decide whether the board is its own.
TEST(HealthBoardHost, ABoardAnEarlierStartLeftIsTakenOverAndStartsAnew) {
  // A status held the board while the service restarted, and the last host ended mid-write.
  const std::wstring service = UniqueService(L"hbAgain");
  auto earlier = THealthBoard::Create(service);
  ASSERT_TRUE(earlier);
  CheckResult gate;
  gate.Outcome = CheckResult::Kind::Failed;
  gate.Code = 7;
  earlier->PublishGate(gate);
  earlier->PublishMemory(5 << 20);
  platform::UniqueKernelHandle reader(
      OpenFileMappingW(FILE_MAP_READ, FALSE, launch::HealthBoardName(service).c_str()));
  ASSERT_TRUE(reader);
  const auto* view = static_cast<const launch::HealthBoardLayout*>(
      MapViewOfFile(reader.Get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  {
    // Under Wine the writer is Administrators, as this test is: it can leave a half write.
    platform::UniqueKernelHandle writable(
        OpenFileMappingW(FILE_MAP_WRITE, FALSE, launch::HealthBoardName(service).c_str()));
    ASSERT_TRUE(writable);
    auto* layout = static_cast<launch::HealthBoardLayout*>(
        MapViewOfFile(writable.Get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(layout, nullptr);
    // The first host goes while the other handles are open; without them the section would vanish
    // here and the later Create would simply make a new one.
    earlier.reset();
    // Moves the sequence on by one with no closing step, as a writer stopped between the two would
    // leave it; readers then refuse the board.
    layout->Sequence = layout->Sequence + 1;
    UnmapViewOfFile(layout);
  }
  ASSERT_FALSE(launch::ReadHealthFigures(*view)) << "half written";

  testing_support::OsDouble os;
  std::unique_ptr<THealthBoard> later;
  {
    platform::ScopedWinApi scoped(os);
    later = THealthBoard::Create(service);
  }
  // Create has compared owner and DACL, found its own, and published blank figures, which also
  // ends the half-written state.
  ASSERT_TRUE(later) << "the new host has a board for its whole life";
  const auto lines = os.DebugOutput();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L"taken over"), std::wstring::npos);
  later->PublishProgram(4242);
  // Read through the view mapped before the takeover: this proves that the new host writes into
  // the same section and not into another of that name.
  const auto figures = launch::ReadHealthFigures(*view);
  ASSERT_TRUE(figures) << "the reader's view is the new host's board";
  EXPECT_EQ(figures->Gate.Outcome, launch::CheckOutcome::None) << "none of the earlier figures";
  EXPECT_EQ(figures->CommittedBytes, 0u);
  EXPECT_EQ(figures->ProgramProcessId, 4242u);
  UnmapViewOfFile(view);
}

// The token offers neither the service SID nor Administrators as owner, so the writer is the plain
// account and not exclusive. That is enough to make a new board, but not to take over an existing
// one.
TEST(HealthBoardHost, UnderAnAccountOthersShareABoardLeftBehindIsNotTakenOver) {
  // SID type none: a board owned by the account could be anyone's of that account.
  const std::wstring service = UniqueService(L"hbShared");
  testing_support::TokenDouble token;
  token.user = platform::ProcessUserSid();  // the real one, so the second open is let through
  platform::ScopedWinApi scoped(token);
  auto earlier = THealthBoard::Create(service);
  ASSERT_TRUE(earlier);
  // The temporary lives until Same has returned, so the owner it hands over still points into a
  // live descriptor.
  EXPECT_TRUE(Same(SectionSecurity(service).owner, token.user));
  // The first board is still open, so the name exists; Create refuses on Exclusive alone, before
  // it looks at owner or DACL.
  EXPECT_FALSE(THealthBoard::Create(service));
  const auto lines = token.DebugOutput();
  ASSERT_EQ(lines.size(), 1u);
  // These words are in the message for a shared account and not in the one for a denied open, so
  // they show which branch refused.
  EXPECT_NE(lines[0].find(L"cannot be told"), std::wstring::npos);
}

// Feeds hand-written descriptors straight to the comparison, without a section, so each difference
// is tested by itself.
TEST(HealthBoardHost, ForeignBoardReasonTakesOnlyTheOwnerAndDaclThisHostGives) {
  const platform::Sid writer = platform::ServiceSidBytes(L"Taken");
  const std::wstring sid = platform::ServiceSid(L"Taken");
  // The three entries of BoardGrants in their order: 0xF001F is SECTION_ALL_ACCESS for the writer,
  // 0x20005 the readers' query, map-read and READ_CONTROL. The case with 0x20007 adds the right to
  // map for writing.
  const std::wstring mine =
      L"(A;;0xF001F;;;" + sid + L")(A;;0x20005;;;SY)(A;;0x20005;;;BA)";
  struct Case {
    const char* what;
    std::wstring sddl;
    // True when ForeignBoardReason must return an empty string. The extra reader and the deny
    // entry make four entries instead of three, so they already fail on the count.
    bool taken;
  } cases[] = {
      {"as this host makes it", L"O:" + sid + L"D:" + mine, true},
      {"another owner", L"O:SYD:" + mine, false},
      {"an extra reader", L"O:" + sid + L"D:" + mine + L"(A;;0x20005;;;WD)", false},
      {"another right", L"O:" + sid + L"D:(A;;0xF001F;;;" + sid + L")(A;;0x20007;;;SY)(A;;0x20005;;;BA)",
       false},
      {"a deny first", L"O:" + sid + L"D:(D;;0x2;;;SY)" + mine, false},
      {"no DACL", L"O:" + sid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        c.sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // The dacl pointer has a meaning only when present is set; an SDDL string without a D: part
    // leaves it unset, and null then stands for no DACL.
    EXPECT_EQ(host::ForeignBoardReason(owner, present ? dacl : nullptr, writer).empty(), c.taken);
    // Owner and dacl point into the descriptor, so it is freed after the comparison.
    LocalFree(descriptor);
  }
}

// Drives the watch with a made-up clock and real child processes: two failed checks count 1 and 2,
// and the pass that follows sets the count back to 0.
TEST(HealthBoardHost, TheWatchPublishesFailuresInARowAndAPassClearsThem) {
  const std::wstring service = UniqueService(L"hbWatch");
  // Declared before the watch, which gets a bare pointer to it, so the board is destroyed after
  // the watch.
  auto board = THealthBoard::Create(service);
  ASSERT_TRUE(board);
  auto program = testing_support::StartTestChild(L"");
  config::ServiceOptions options;
  options.HealthIntervalSeconds = 1;
  options.HealthTimeoutSeconds = 5;
  // The steps reach two failures in a row, one short of this limit.
  options.HealthFailures = 3;
  ULONGLONG now = 1000000;
  host::THealthWatch watch(options, program.process.Get(), nullptr, {}, now, board.get());
  struct Step {
    int exit_code;
    launch::CheckOutcome outcome;
    DWORD failures;
  } steps[] = {{4, launch::CheckOutcome::Failed, 1},
               {4, launch::CheckOutcome::Failed, 2},
               {0, launch::CheckOutcome::Passed, 0}};
  for (const auto& step : steps) {
    // Set after the watch was built and changed at each step, so the test relies on the watch
    // reading this very options object. The quotes keep a path with spaces in one piece.
    options.HealthCommand = L"\"" + testing_support::TestChildPath() +
                            L"\" --exit-after 0 --exit-code " + std::to_wstring(step.exit_code);
    // One interval of 1 second on the test's clock, so a check is due without any real waiting:
    // the first step runs at 1001000.
    now += 1000;
    ASSERT_FALSE(watch.Advance(now));
    ASSERT_NE(watch.WaitHandle(), nullptr);
    ASSERT_EQ(WaitForSingleObject(watch.WaitHandle(), 10000), WAIT_OBJECT_0);
    // The first Advance started the check; this one, after the child has ended, collects its exit
    // code and publishes it.
    ASSERT_FALSE(watch.Advance(now));
    const auto figures = ReadBoard(service);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->LastCheck.Outcome, step.outcome);
    EXPECT_EQ(figures->LastCheck.Code, static_cast<DWORD>(step.exit_code));
    EXPECT_EQ(figures->FailuresInRow, step.failures);
  }
  // The watched program is still running on its own and would otherwise outlive the test.
  TerminateProcess(program.process.Get(), 0);
}

}  // namespace
