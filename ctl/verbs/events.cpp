// events: the service's latest events in the Application log, newest first, with their texts
// from the message file that its event source names.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <vector>

#include "ctl/service/event_source.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "ctl/verbs/verbs.h"
#include "config/command_line.h"
#include "platform/admin_api.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"
#include "platform/number_text.h"

namespace ctl {

namespace {

// Events gathers the matching records first, then loads the message files once and prints one line
// per record. LatestEvents walks the log backwards a buffer at a time, and ReadRecord copies out
// what is needed, so a Record outlives the buffer that the next read overwrites. EventText joins a
// record's ID and inserts with the loaded modules, which therefore have to stay open until the
// last record is printed. When no record matches, no message file is looked up.
struct EventLogTraits {
  static HANDLE Empty() { return nullptr; }
  static void Close(HANDLE log) { platform::Admin().CloseEventLog(log); }
};
struct ModuleTraits {
  static HMODULE Empty() { return nullptr; }
  static void Close(HMODULE module) { platform::Admin().FreeLibrary(module); }
};
using UniqueEventLog = platform::UniqueHandle<EventLogTraits, HANDLE>;
using UniqueModule = platform::UniqueHandle<ModuleTraits, HMODULE>;

struct Record {
  DWORD time = 0;  // seconds since 1970, UTC
  WORD type = 0;
  // Kept at its full 32 bits, since the message lookup needs them all; Events prints only the low
  // 16.
  DWORD id = 0;
  std::vector<std::wstring> inserts;
};

// The record's strings, each within the record's own bytes.
std::optional<Record> ReadRecord(const EVENTLOGRECORD& header, const std::wstring& source) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&header);
  const auto* end = bytes + header.Length;
  const auto* name = reinterpret_cast<const wchar_t*>(bytes + sizeof(EVENTLOGRECORD));
  // The caller has checked that Length covers the header; a smaller one would make this unsigned
  // subtraction wrap.
  const size_t room = (header.Length - sizeof(EVENTLOGRECORD)) / sizeof(wchar_t);
  if (_wcsicmp(std::wstring(name, wcsnlen(name, room)).c_str(), source.c_str()) != 0)
    return std::nullopt;
  Record record{header.TimeGenerated, header.EventType, header.EventID, {}};
  // An offset at or past the record's end skips the loop and leaves the record without inserts.
  const BYTE* at = bytes + header.StringOffset;
  for (WORD i = 0; i < header.NumStrings && at < end; ++i) {
    const auto* text = reinterpret_cast<const wchar_t*>(at);
    const size_t length = wcsnlen(text, static_cast<size_t>(end - at) / sizeof(wchar_t));
    record.inserts.push_back(std::wstring(text, length));
    // Steps over the terminator too. A string cut off by the record's end puts the position past
    // it, which ends the loop.
    at += (length + 1) * sizeof(wchar_t);
  }
  return record;
}

// The newest Count events of the source, newest first.
std::vector<Record> LatestEvents(const std::wstring& source, DWORD count) {
  UniqueEventLog log(platform::Admin().OpenEventLogW(nullptr, L"Application"));
  if (!log) FailLast(L"cannot open the Application event log");
  std::vector<BYTE> buffer(64 * 1024);
  std::vector<Record> found;
  while (found.size() < count) {
    DWORD read = 0, needed = 0;
    // Each call goes on from where the last one ended, so the loop must keep this one handle.
    // Backwards reading is what gives newest first.
    if (!platform::Admin().ReadEventLogW(log.Get(),
                                         EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
                                         buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                                         &needed)) {
      const DWORD error = platform::Os().GetLastError();
      // The log's start is reached: fewer events than asked for, or none, is a normal result.
      if (error == ERROR_HANDLE_EOF) break;
      // Retried only when the needed size is really larger, so that the same failure cannot repeat
      // for ever.
      if (error == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
        buffer = std::vector<BYTE>(needed);  // one record larger than the buffer: read it again
        continue;
      }
      FailWith(error, L"cannot read the Application event log");
    }
    for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read && found.size() < count;) {
      const auto* header = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
      // A Length of 0 would keep this loop on the same record. A break drops only the rest of this
      // buffer; the outer loop reads on.
      if (header->Length < sizeof(EVENTLOGRECORD) || at + header->Length > read) break;
      if (auto record = ReadRecord(*header, source)) found.push_back(std::move(*record));
      at += header->Length;
    }
  }
  return found;
}

// The message files the source names (a list separated by ';'), loaded for their texts.
std::vector<UniqueModule> MessageModules(const std::wstring& service) {
  std::vector<UniqueModule> modules;
  const auto files = EventMessageFile(service);
  if (!files) return modules;
  const std::wstring expanded = config::ExpandEnvVars(*files);
  size_t start = 0;
  while (start <= expanded.size()) {
    // Without a further separator, find gives npos and min turns it into the text's end.
    // "a.dll;b.dll" (11 units) is cut at 5 and 11; start is then 12 and the loop ends.
    const size_t end = std::min(expanded.find(L';', start), expanded.size());
    const std::wstring file = expanded.substr(start, end - start);
    if (!file.empty()) {
      // Mapped as data, so none of the file's code runs. A file that does not load is skipped, and
      // the others can still supply the text.
      UniqueModule module(platform::Admin().LoadLibraryExW(
          file.c_str(), LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
      if (module) modules.push_back(std::move(module));
    }
    start = end + 1;
  }
  return modules;
}

// The event's text with its inserts; a text that names more inserts than the record holds gets
// empty ones rather than reading past them.
std::wstring EventText(const Record& record, const std::vector<UniqueModule>& modules) {
  std::vector<std::wstring> inserts = record.inserts;
  // A message can name inserts up to %99. Only this copy is padded, so the fallback below still
  // lists just the record's own inserts.
  inserts.resize(std::max<size_t>(inserts.size(), 99));
  std::vector<DWORD_PTR> arguments(inserts.size());
  // These pointers lead into the strings of inserts, which must not change until the formatting is
  // done.
  for (size_t i = 0; i < inserts.size(); ++i)
    arguments[i] = reinterpret_cast<DWORD_PTR>(inserts[i].c_str());
  for (const auto& module : modules) {
    wchar_t* buffer = nullptr;
    // With the allocate flag, the buffer argument is the address of a pointer that the system
    // fills in; with the array flag, the last argument is read as an array, not as a real va_list.
    const DWORD length = platform::Os().FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        module.Get(), record.id, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
        reinterpret_cast<va_list*>(arguments.data()));
    // This module has no text for the ID: try the next. The first that has one wins.
    if (buffer == nullptr) continue;
    std::wstring text(buffer, length);
    platform::Os().LocalFree(buffer);
    return text;
  }
  std::wstring text = L"(no text for this ID in the source's message file)";
  for (size_t i = 0; i < record.inserts.size(); ++i) {
    text += i == 0 ? L" " : L" | ";
    text += record.inserts[i];
  }
  return text;
}

// Line breaks become spaces first, so that the usual one at a message's end is trimmed with them:
// "Stopped.\r\n" gives "Stopped.".
std::wstring OneLine(std::wstring text) {
  for (auto& unit : text)
    if (unit == L'\r' || unit == L'\n' || unit == L'\t') unit = L' ';
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

const wchar_t* LevelName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return L"Error";
    case EVENTLOG_WARNING_TYPE:
      return L"Warning";
    case EVENTLOG_AUDIT_SUCCESS:
      return L"Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
      return L"Audit Failure";
  }
  // Information events and any type not listed above end here.
  return L"Information";
}

// Local time, as Event Viewer shows it: "2026-12-15 14:03:07".
std::wstring LocalTime(DWORD seconds_since_1970) {
  ULARGE_INTEGER ticks;
  // FILETIME counts units of 100 ns from 1601, so the shift to that epoch is added in seconds
  // before scaling: 0 becomes 116444736000000000.
  ticks.QuadPart = (static_cast<ULONGLONG>(seconds_since_1970) + 11644473600ull) * 10000000ull;
  const FILETIME utc{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME universal{}, local{};
  // If the zone conversion fails, the time is shown in UTC rather than left out.
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    local = universal;
  using platform::PaddedDecimalText;
  return Text("%1-%2-%3 %4:%5:%6", PaddedDecimalText(local.wYear, 4),
              PaddedDecimalText(local.wMonth, 2), PaddedDecimalText(local.wDay, 2),
              PaddedDecimalText(local.wHour, 2), PaddedDecimalText(local.wMinute, 2),
              PaddedDecimalText(local.wSecond, 2));
}

}  // namespace

int Events(const Command& command) {
  const std::vector<Record> records = LatestEvents(command.service, command.last_events);
  if (records.empty()) {
    OutLine(Text("No events of %1 in the Application log.", command.service));
    return 0;
  }
  const std::vector<UniqueModule> modules = MessageModules(command.service);
  for (const auto& record : records) {
    std::wstring level = LevelName(record.type);
    // Pads short names to 8 so that the IDs line up; max keeps longer ones such as "Information"
    // from being cut.
    level.resize(std::max<size_t>(level.size(), 8), L' ');
    // The low 16 bits are the event's code, the rest severity and facility: 0xC0000409 is shown as
    // 1033.
    OutLine(Text("%1  %2 %3  %4", LocalTime(record.time), level,
                 platform::DecimalText(record.id & 0xFFFF), OneLine(EventText(record, modules))));
  }
  return 0;
}

}  // namespace ctl
