// The dump that a recycled program leaves in DumpFolder, as the self-test finds and reads it:
// the name the host gives it, and its first bytes, which a minidump begins with "MDMP".
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace ctl::selftest {

// True for the name the host gives the dump of process Pid of the program with this stem when
// its health check failed.
bool IsHealthDumpOf(std::wstring_view name, std::wstring_view stem, DWORD pid);

// The names of the program's dumps in the folder, for any process and reason; Error is the
// listing's, 0 when it could be listed (an empty folder included).
struct DumpListing {
  std::vector<std::wstring> names;
  DWORD error = 0;
};
DumpListing ListProgramDumps(const std::wstring& folder, std::wstring_view stem);

// The dump file's start and size. The file is opened for reading, a link in its place is opened
// itself, never followed. Error and Step say what failed; then nothing else is known.
struct DumpHead {
  DWORD error = 0;
  std::wstring step;
  ULONGLONG size = 0;
  std::string first_bytes;   // up to the header's size
  bool IsMinidump() const { return first_bytes.compare(0, 4, "MDMP") == 0; }
  DWORD streams = 0;         // the header's count of streams, for a minidump
};
DumpHead ReadDumpHead(const std::wstring& path);

}  // namespace ctl::selftest
