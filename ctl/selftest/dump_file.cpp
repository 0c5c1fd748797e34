/*
 * Recognises a program's dump files by their names and reads the start of one. ListProgramDumps
 * gives the candidates in a folder, IsHealthDumpOf tells whether a name belongs to one process and
 * the health reason, and ReadDumpHead takes a file's size and header. Windows failures come back
 * as codes in the returned structs, read straight after the failing call, before another call can
 * change the last error.
 */
#include "ctl/selftest/dump_file.h"

#include <dbghelp.h>

#include <string>

#include "ctl/cli/text_format.h"
#include "config/dump_name.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl::selftest {

namespace {

struct FindTraits {
  // FindFirstFileW reports failure with this value, not with null, and its handle is closed by
  // FindClose, not CloseHandle.
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE search) { platform::Admin().FindClose(search); }
};

}  // namespace

bool IsHealthDumpOf(std::wstring_view name, std::wstring_view stem, DWORD pid) {
  // After the stem and the time: "-pid<N>-<why>.dmp".
  if (!config::IsDumpName(name, stem)) return false;
  // Relies on the IsDumpName test above: substr throws when the offset lies past the name's end.
  const std::wstring rest(name.substr(stem.size() + config::kDumpStampLength));
  const std::wstring expected = Text("-pid%1-%2.dmp", platform::DecimalText(pid),
                                     config::DumpReasonText(config::DumpReason::Health));
  return _wcsicmp(rest.c_str(), expected.c_str()) == 0;
}

DumpListing ListProgramDumps(const std::wstring& folder, std::wstring_view stem) {
  DumpListing listing;
  WIN32_FIND_DATAW found = {};
  platform::UniqueHandle<FindTraits> search(
      platform::Admin().FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) {
    const DWORD error = platform::Os().GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) listing.error = error;
    return listing;
  }
  // The first entry is already in found, so it is looked at before FindNextFileW overwrites it.
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        config::IsDumpName(found.cFileName, stem))
      listing.names.push_back(found.cFileName);
  } while (platform::Admin().FindNextFileW(search.Get(), &found));
  return listing;
}

DumpHead ReadDumpHead(const std::wstring& path) {
  DumpHead head;
  auto& os = platform::Os();
  // The folder is one the service's account may write in: a link there is not followed.
  platform::UniqueFileHandle file(os.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Sharing for reading alone makes the open fail while another process still has the dump open
  // for writing.
  if (!file) {
    head.error = os.GetLastError();
    head.step = L"open";
    return head;
  }
  LARGE_INTEGER size = {};
  if (!os.GetFileSizeEx(file.Get(), &size)) {
    head.error = os.GetLastError();
    head.step = L"size";
    return head;
  }
  head.size = static_cast<ULONGLONG>(size.QuadPart);
  MINIDUMP_HEADER header = {};
  DWORD read = 0;
  if (!os.ReadFile(file.Get(), &header, sizeof header, &read, nullptr)) {
    head.error = os.GetLastError();
    head.step = L"read";
    return head;
  }
  // A file shorter than the header is no error: the bytes it has are kept, and the stream count
  // below stays 0 unless the whole header was read.
  head.first_bytes.assign(reinterpret_cast<const char*>(&header), read);
  if (read == sizeof header && head.IsMinidump()) head.streams = header.NumberOfStreams;
  return head;
}

}  // namespace ctl::selftest
