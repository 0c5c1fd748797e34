// vexKeplowctl's side of the health board (launch/health_board.h): what the host's checks, its
// memory ceiling and its start gate found, read from the section the host publishes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "launch/health_board.h"
#include "platform/unique_handle.h"

namespace ctl {

// Opens the board of a service to read it (the name in any case); empty with the open's error
// when it cannot: ERROR_FILE_NOT_FOUND alone means there is none (no check, gate or ceiling
// configured, or the host not running). Held open, the section outlives a host that has ended.
platform::UniqueKernelHandle OpenHealthBoard(const std::wstring& service, DWORD& error);

struct HealthReading {
  bool absent = false;  // no board (the open found none)
  std::optional<launch::HealthFigures> figures;
  DWORD version = 0;     // of the board the figures come from
  std::wstring problem;  // when neither absent nor figures: why, for one line
};

// The figures of an open board, when its owner is one that only the service or the system can
// name: SYSTEM, Administrators or the service's SID; the service's configured account
// (QueryServiceConfigW) only when its token holds no service SID: SID type none, or a system
// without service SIDs (QueryServiceConfig2W answers 124). Service needs SERVICE_QUERY_CONFIG.
HealthReading ReadHealthBoard(HANDLE section, const std::wstring& name, SC_HANDLE service);

// Opens and reads the board of a service.
HealthReading ReadServiceHealth(const std::wstring& name, SC_HANDLE service);

// "2026-12-15T21:01:25Z"
std::wstring UtcText(const FILETIME& time);

class Report;
// status: the member "health" (null without a board) and, when there is one, its lines: the
// last check's result and when, failures in a row, the last memory sample, the gate's result;
// {"problem"} and one line when it cannot be opened or believed.
void ReportHealth(Report& report, const HealthReading& reading);

// start, for a host that ended with the gate's exit code: "the start gate ended with exit code
// 7 at ...", from a board held open since the start; nullopt when it tells nothing.
std::optional<std::wstring> GateOutcomeText(HANDLE section, const std::wstring& name,
                                            SC_HANDLE service);

}  // namespace ctl
