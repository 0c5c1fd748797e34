// vexKeplowctl's side of the health board (launch/health_board.h): what the host's checks, its
// memory ceiling and its start gate found, read from the section the host publishes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "launch/health_board.h"
#include "platform/unique_handle.h"

namespace ctl {

// Opens the board of a service to read it; empty when there is none (no check, gate or ceiling
// configured, the host not running, or the open refused). Held open, the section outlives a
// host that has ended.
platform::UniqueKernelHandle OpenHealthBoard(const std::wstring& service);

struct HealthReading {
  std::optional<launch::HealthFigures> figures;
  std::wstring problem;  // when no figures: why, for one line
};

// The figures of an open board, when its owner is one that may make it: SYSTEM, Administrators,
// the service's configured account (QueryServiceConfigW: Service needs SERVICE_QUERY_CONFIG),
// its service SID, or the user running the tool.
HealthReading ReadHealthBoard(HANDLE section, const std::wstring& name, SC_HANDLE service);

// "2026-12-15T21:01:25Z"
std::wstring UtcText(const FILETIME& time);

class Report;
// status: the member "health" (null without a board) and, when there is one, its lines: the
// last check's result and when, failures in a row, the last memory sample, the gate's result.
void ReportHealth(Report& report, const std::wstring& name, SC_HANDLE service);

// start, for a host that ended with the gate's exit code: "the start gate ended with exit code
// 7 at ...", from a board held open since the start; nullopt when it tells nothing.
std::optional<std::wstring> GateOutcomeText(HANDLE section, const std::wstring& name,
                                            SC_HANDLE service);

}  // namespace ctl
