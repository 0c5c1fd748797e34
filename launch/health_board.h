// The health board: a small named section in which the host publishes what its checks found
// (the last health check and when, failures in a row, the program's commit charge, the start
// gate's result), for vexKeplowctl, which may read neither the host's memory nor a registry
// value that the host could not write. The host writes, the tool reads; no lock is shared
// between them: a sequence number that is odd during a write, and the same before and after a
// read, tells the reader that its copy is whole.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace launch {

// How a check or the gate ended, as the board stores it.
enum class CheckOutcome : DWORD { None = 0, Passed = 1, Failed = 2, TimedOut = 3, NotStarted = 4 };

struct CheckFigures {
  FILETIME At = {};  // when it was judged (UTC)
  CheckOutcome Outcome = CheckOutcome::None;
  DWORD Code = 0;            // exit code, or the start's system error (NotStarted)
  DWORD TimeoutSeconds = 0;  // TimedOut: the time it was given
};

struct HealthFigures {
  CheckFigures LastCheck;
  DWORD FailuresInRow = 0;
  ULONGLONG CommittedBytes = 0;  // the last sample; 0 before the first
  CheckFigures Gate;
};

// The section's fixed layout. A new member goes at the end, with a new version.
struct HealthBoardLayout {
  DWORD Version;
  volatile LONG Sequence;  // odd while the host writes
  HealthFigures Figures;
};
constexpr DWORD kHealthBoardVersion = 1;

// "Global\vexKeplow.<service>.health": one per service, seen from every session.
std::wstring HealthBoardName(const std::wstring& service);

// The host's side; one writer only.
void WriteHealthFigures(HealthBoardLayout& board, const HealthFigures& figures);
// The tool's side: a whole copy, or nullopt when the version is not this one or every try met
// a write under way.
std::optional<HealthFigures> ReadHealthFigures(const HealthBoardLayout& board);

// "exit code 3", "no answer within 10 s, ended with what it started", "could not be started:
// <the system's text> (2)".
std::wstring DescribeCheck(const CheckFigures& check);

}  // namespace launch
