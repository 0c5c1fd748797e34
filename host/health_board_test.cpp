// The host's health board: what a reader finds in it, who may do what with it, and a name that
// someone else made first.
#include "host/health_board.h"

#include <gtest/gtest.h>
#include <aclapi.h>

#include "host/health_watch.h"
#include "platform/object_security.h"
#include "platform/win_api.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

using host::CheckResult;
using host::THealthBoard;

std::wstring UniqueService(const wchar_t* stem) {
  return stem + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
}

// What a second process sees: the board opened by name, for reading only.
std::optional<launch::HealthFigures> ReadBoard(const std::wstring& service) {
  platform::UniqueKernelHandle section(
      OpenFileMappingW(FILE_MAP_READ, FALSE, launch::HealthBoardName(service).c_str()));
  if (!section) return std::nullopt;
  const void* view = MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return std::nullopt;
  auto figures = launch::ReadHealthFigures(*static_cast<const launch::HealthBoardLayout*>(view));
  UnmapViewOfFile(view);
  return figures;
}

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
  figures = ReadBoard(service);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->Gate.Outcome, launch::CheckOutcome::Failed);
  EXPECT_EQ(figures->Gate.Code, 7u);
  EXPECT_EQ(figures->LastCheck.Outcome, launch::CheckOutcome::TimedOut);
  EXPECT_EQ(figures->LastCheck.TimeoutSeconds, 10u);
  EXPECT_NE(figures->LastCheck.At.dwHighDateTime, 0u) << "when it was judged";
  EXPECT_EQ(figures->FailuresInRow, 2u);
  EXPECT_EQ(figures->CommittedBytes, ULONGLONG{5} << 20);

  board.reset();
  EXPECT_FALSE(ReadBoard(service)) << "gone with the host's last handle";
}

TEST(HealthBoardHost, OwnedByTheHostsAccountReadersMayReadAndReadTheOwnerButNotWrite) {
  const std::wstring service = UniqueService(L"hbAcl");
  auto board = THealthBoard::Create(service);
  ASSERT_TRUE(board);
  platform::UniqueKernelHandle section(
      OpenFileMappingW(READ_CONTROL, FALSE, launch::HealthBoardName(service).c_str()));
  ASSERT_TRUE(section);
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(section.Get(), SE_KERNEL_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                            nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const platform::Sid user = platform::ProcessUserSid();
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(EqualSid(owner, const_cast<BYTE*>(user.data()))) << "the owner the tool checks";
  ASSERT_NE(dacl, nullptr);
  int readers = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    const PSID sid = &ace->SidStart;
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      EXPECT_EQ(ace->Mask, static_cast<DWORD>(SECTION_QUERY | SECTION_MAP_READ | READ_CONTROL));
      ++readers;
    }
  }
  EXPECT_EQ(readers, 2);
  LocalFree(descriptor);
}

TEST(HealthBoardHost, ANameSomeoneElseMadeIsLeftAlone) {
  const std::wstring service = UniqueService(L"hbSquat");
  platform::UniqueKernelHandle squatter(CreateFileMappingW(
      INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
      launch::HealthBoardName(service).c_str()));
  ASSERT_TRUE(squatter);
  auto* planted = static_cast<BYTE*>(MapViewOfFile(squatter.Get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(planted, nullptr);
  planted[0] = 0x5A;

  testing_support::OsDouble os;
  platform::ScopedWinApi scoped(os);
  EXPECT_FALSE(THealthBoard::Create(service));
  EXPECT_EQ(planted[0], 0x5A) << "nothing written into it";
  EXPECT_EQ(planted[4], 0) << "no sequence started";
  const auto lines = os.DebugOutput();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L"exists already"), std::wstring::npos);
  UnmapViewOfFile(planted);
}

TEST(HealthBoardHost, TheWatchPublishesFailuresInARowAndAPassClearsThem) {
  const std::wstring service = UniqueService(L"hbWatch");
  auto board = THealthBoard::Create(service);
  ASSERT_TRUE(board);
  auto program = testing_support::StartTestChild(L"");
  launch::ServiceOptions options;
  options.HealthIntervalSeconds = 1;
  options.HealthTimeoutSeconds = 5;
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
    options.HealthCommand = L"\"" + testing_support::TestChildPath() +
                            L"\" --exit-after 0 --exit-code " + std::to_wstring(step.exit_code);
    now += 1000;
    ASSERT_FALSE(watch.Advance(now));
    ASSERT_NE(watch.WaitHandle(), nullptr);
    ASSERT_EQ(WaitForSingleObject(watch.WaitHandle(), 10000), WAIT_OBJECT_0);
    ASSERT_FALSE(watch.Advance(now));
    const auto figures = ReadBoard(service);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->LastCheck.Outcome, step.outcome);
    EXPECT_EQ(figures->LastCheck.Code, static_cast<DWORD>(step.exit_code));
    EXPECT_EQ(figures->FailuresInRow, step.failures);
  }
  TerminateProcess(program.process.Get(), 0);
}

}  // namespace
