#include "launch/health_board.h"

#include <cstring>

#include "platform/number_text.h"
#include "platform/os_error.h"

namespace launch {

std::wstring HealthBoardName(const std::wstring& service) {
  return L"Global\\vexKeplow." + service + L".health";
}

void WriteHealthFigures(HealthBoardLayout& board, const HealthFigures& figures) {
  // The version first: a reader that sees it and then a whole copy has this layout's figures.
  board.Version = kHealthBoardVersion;
  InterlockedIncrement(&board.Sequence);  // odd: a reader now retries
  MemoryBarrier();
  std::memcpy(&board.Figures, &figures, sizeof figures);
  MemoryBarrier();
  InterlockedIncrement(&board.Sequence);
}

std::optional<HealthFigures> ReadHealthFigures(const HealthBoardLayout& board) {
  // The host writes a few times per interval at most: a handful of tries always meets a pause.
  constexpr int kTries = 100;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const LONG before = board.Sequence;
    MemoryBarrier();
    if (board.Version != kHealthBoardVersion) return std::nullopt;
    HealthFigures copy;
    std::memcpy(&copy, &board.Figures, sizeof copy);
    MemoryBarrier();
    if ((before & 1) == 0 && board.Sequence == before) return copy;
    Sleep(0);
  }
  return std::nullopt;
}

std::wstring DescribeCheck(const CheckFigures& check) {
  switch (check.Outcome) {
    case CheckOutcome::None:
      return L"none yet";
    case CheckOutcome::Passed:
    case CheckOutcome::Failed:
      return L"exit code " + platform::DecimalText(check.Code);
    case CheckOutcome::TimedOut:
      return L"no answer within " + platform::DecimalText(check.TimeoutSeconds) +
             L" s, ended with what it started";
    case CheckOutcome::NotStarted:
      break;
  }
  return L"could not be started: " + platform::SystemErrorText(check.Code) + L" (" +
         platform::DecimalText(check.Code) + L")";
}

}  // namespace launch
