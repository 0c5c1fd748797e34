// A minidump of the program before the host ends it (DumpFolder): its threads and stacks,
// handles and modules (with DumpFullMemory all its memory), written into DumpFolder under a
// name that sorts by time and says why. The file is created new, never through a link, with
// the host's file DACL; only the newest DumpKeepFiles dumps of the program are kept.
// dbghelp.dll is loaded from System32 only when a dump is due.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/dump_name.h"

namespace host {

// The dumps' names are the configuration's (config/dump_name.h): the tool looks for them too.
using config::DumpReason;
using config::DumpReasonText;
using config::IsDumpName;
using config::ProgramStem;

struct DumpSettings {
  std::wstring Folder;   // DumpFolder, an existing folder
  std::wstring Stem;     // the program's file name without its extension
  bool FullMemory = false;
  DWORD KeepFiles = 5;
  DWORD TimeLimit = 30000;  // milliseconds; a dump not written by then is given up
};

// "<stem>-YYYY-MM-DDTHHMMSS-pid<N>-<why>.dmp" at Utc (100-ns units since 1601, UTC).
std::wstring DumpFileName(std::wstring_view stem, int64_t utc, DWORD pid, DumpReason reason);

// Of the names given, those of the program's dumps beyond the newest Keep, oldest first. Other
// names are never among them.
std::vector<std::wstring> DumpsBeyondKeep(std::vector<std::wstring> names, std::wstring_view stem,
                                          DWORD keep);

struct DumpResult {
  std::wstring File;  // the full path written (or tried)
  DWORD Error = ERROR_SUCCESS;  // 0: written; else why not (ERROR_TIMEOUT: over the time)
  std::wstring Step;  // on an error, the step that failed ("dbghelp.dll", "the file", ...)
};

// Writes the dump of the process (the host's handle to it; only its id is used: the dump opens
// a handle of its own) now, and deletes the program's older dumps beyond KeepFiles. Returns
// within TimeLimit even when the dump does not: that one is given up, its file deleted when
// the writing ends or the host does, whichever comes first (the file is marked for deletion
// until the dump is complete). One dump at a time in the host: while a given-up dump is still
// being written, another is not begun (ERROR_BUSY). Never throws.
DumpResult WriteProgramDump(HANDLE process, const DumpSettings& settings,
                            DumpReason reason) noexcept;

}  // namespace host
