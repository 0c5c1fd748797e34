// The health board: a small named section in which the host publishes what its checks found
// (the last health check and when, failures in a row, the program's commit charge, the start
// gate's result), for vexKeplowctl, which may read neither the host's memory nor a registry
// value that the host could not write. The host writes, the tool reads; no lock is shared
// between them: a sequence number that is odd during a write, and the same before and after a
// read, tells the reader that its copy is whole.
#pragma once

#include <windows.h>

#include <cstddef>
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

// A new member goes at the end, with a new version (kHealthBoardVersion and FigureBytes): a
// reader takes every version from 1 on, reads the members it knows of that version, and leaves
// the others at their defaults.
struct HealthFigures {
  CheckFigures LastCheck;
  DWORD FailuresInRow = 0;
  ULONGLONG CommittedBytes = 0;  // the last sample; 0 before the first
  CheckFigures Gate;
  // Version 2 on: the program the host started (its tree is the service's work; checks and the
  // gate are the host's children too); 0 before it starts.
  DWORD ProgramProcessId = 0;
  // Version 3 on, with ProgramRestart: the program's starts again since the service started,
  // its last end (LastEndKnown 0 before the first, 2 when its exit code could not be read), and
  // while the host waits to start it again, when that start is due (else all zero). UTC.
  DWORD Restarts = 0;
  DWORD LastEndKnown = 0;
  DWORD LastEndCode = 0;
  FILETIME LastEndAt = {};
  FILETIME NextStartAt = {};
};

// The section's layout: only ever grows at the end of Figures. Smaller than a page, so that a
// view of any board made by any version covers it.
struct HealthBoardLayout {
  DWORD Version;
  volatile LONG Sequence;  // odd while the host writes
  HealthFigures Figures;
};
constexpr DWORD kHealthBoardVersion = 3;
static_assert(sizeof(HealthBoardLayout) <= 4096);

// The bytes of Figures that a board of this version holds.
size_t FigureBytes(DWORD version);

// "Global\vexKeplow.<SERVICE>.health": one per service, seen from every session, named from the
// upper-cased service name (platform/service_sid.h), however the name was typed.
std::wstring HealthBoardName(const std::wstring& service);

// The host's side; one writer only. A board left by an earlier host of the service may be taken
// over as it stands, even one whose writer ended half-way (odd sequence): readers never take a
// copy made across this write.
void WriteHealthFigures(HealthBoardLayout& board, const HealthFigures& figures);
// The tool's side: a whole copy, or nullopt when the board has no version yet or every try met
// a write under way. Version, when given, receives the board's version.
std::optional<HealthFigures> ReadHealthFigures(const HealthBoardLayout& board,
                                               DWORD* version = nullptr);

// "exit code 3", "no answer within 10 s, ended with what it started", "could not be started:
// <the system's text> (2)".
std::wstring DescribeCheck(const CheckFigures& check);

}  // namespace launch
