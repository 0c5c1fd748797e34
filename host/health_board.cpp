#include "host/health_board.h"

#include "platform/number_text.h"
#include "platform/object_security.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

namespace {

// What a reader needs: map the view for reading, and read the owner to decide whether to
// believe it.
constexpr DWORD kReaderAccess = SECTION_QUERY | SECTION_MAP_READ | READ_CONTROL;

launch::CheckFigures FiguresOf(const CheckResult& result) {
  launch::CheckFigures figures;
  platform::Os().GetSystemTimeAsFileTime(&figures.At);
  switch (result.Outcome) {
    case CheckResult::Kind::Passed: figures.Outcome = launch::CheckOutcome::Passed; break;
    case CheckResult::Kind::Failed: figures.Outcome = launch::CheckOutcome::Failed; break;
    case CheckResult::Kind::TimedOut: figures.Outcome = launch::CheckOutcome::TimedOut; break;
    case CheckResult::Kind::NotStarted: figures.Outcome = launch::CheckOutcome::NotStarted; break;
  }
  figures.Code = result.Code;
  figures.TimeoutSeconds = result.TimeoutSeconds;
  return figures;
}

void Say(const std::wstring& text) {
  platform::Os().OutputDebugStringW((L"vexKeplow: " + text + L"\n").c_str());
}

}  // namespace

std::unique_ptr<THealthBoard> THealthBoard::Create(const std::wstring& Service) {
  using platform::Os;
  const std::wstring name = launch::HealthBoardName(Service);
  try {
    // The service's account writes; SYSTEM and Administrators (vexKeplowctl) only read. The
    // owner is the account too, which the tool checks before it believes the board: the token's
    // default owner may be a group (Administrators, for SYSTEM) or, under Wine, none of these.
    const platform::Sid user = platform::ProcessUserSid();
    platform::TObjectSecurity security({
        {user, SECTION_ALL_ACCESS},
        {platform::WellKnownSid(WinLocalSystemSid), kReaderAccess},
        {platform::WellKnownSid(WinBuiltinAdministratorsSid), kReaderAccess},
    });
    security.SetOwner(user);
    platform::UniqueKernelHandle section(
        Os().CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                sizeof(launch::HealthBoardLayout), name.c_str()));
    if (!section) platform::ThrowLastError();
    if (Os().GetLastError() == ERROR_ALREADY_EXISTS) {
      Say(name + L" exists already, made by someone else: no health board");
      return nullptr;
    }
    void* view = Os().MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0,
                                    sizeof(launch::HealthBoardLayout));
    if (view == nullptr) platform::ThrowLastError();
    std::unique_ptr<THealthBoard> board(new THealthBoard(
        std::move(section), static_cast<launch::HealthBoardLayout*>(view)));
    board->Publish();  // the version: the board is there, nothing judged yet
    return board;
  } catch (const platform::EOSError& error) {
    Say(name + L" cannot be made (" + platform::DecimalText(error.ErrorCode) + L"): no health board");
    return nullptr;
  }
}

THealthBoard::THealthBoard(platform::UniqueKernelHandle Section, launch::HealthBoardLayout* View)
    : section_(std::move(Section)), view_(View) {}

THealthBoard::~THealthBoard() { platform::Os().UnmapViewOfFile(view_); }

void THealthBoard::PublishCheck(const CheckResult& Result, DWORD FailuresInRow) {
  figures_.LastCheck = FiguresOf(Result);
  figures_.FailuresInRow = FailuresInRow;
  Publish();
}

void THealthBoard::PublishMemory(ULONGLONG CommittedBytes) {
  figures_.CommittedBytes = CommittedBytes;
  Publish();
}

void THealthBoard::PublishGate(const CheckResult& Result) {
  figures_.Gate = FiguresOf(Result);
  Publish();
}

void THealthBoard::Publish() { launch::WriteHealthFigures(*view_, figures_); }

}  // namespace host
