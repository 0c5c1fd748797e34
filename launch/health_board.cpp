#include "launch/health_board.h"

#include <cstddef>
#include <cstring>

#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/service_sid.h"

namespace launch {

size_t FigureBytes(DWORD version) {
  if (version <= 1) return offsetof(HealthFigures, ProgramProcessId);
  if (version == 2) return offsetof(HealthFigures, Restarts);
  return sizeof(HealthFigures);
}

std::wstring HealthBoardName(const std::wstring& service) {
  return L"Global\\vexKeplow." + platform::CanonicalServiceName(service) + L".health";
}

void WriteHealthFigures(HealthBoardLayout& board, const HealthFigures& figures) {
  // Odd while writing, and a value that no reader saw before this write: one past an even
  // sequence, two past an odd one that a writer left behind.
  const LONG before = board.Sequence;
  const LONG writing = (before & 1) ? before + 2 : before + 1;
  InterlockedExchange(&board.Sequence, writing);  // a reader now retries
  MemoryBarrier();
  board.Version = kHealthBoardVersion;
  std::memcpy(&board.Figures, &figures, sizeof figures);
  MemoryBarrier();
  InterlockedExchange(&board.Sequence, writing + 1);
}

std::optional<HealthFigures> ReadHealthFigures(const HealthBoardLayout& board, DWORD* version) {
  // The host writes a few times per interval at most: a handful of tries always meets a pause.
  constexpr int kTries = 100;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const LONG before = board.Sequence;
    MemoryBarrier();
    const DWORD seen = board.Version;
    HealthFigures copy;
    if (seen != 0) std::memcpy(&copy, &board.Figures, FigureBytes(seen));
    MemoryBarrier();
    if ((before & 1) == 0 && board.Sequence == before) {
      if (seen == 0) return std::nullopt;  // made, never written
      if (version != nullptr) *version = seen;
      return copy;
    }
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
