#include "testing/admin_double.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

namespace {

HANDLE Fake(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE:
      return reinterpret_cast<HANDLE>(0x7001);
    case STD_OUTPUT_HANDLE:
      return reinterpret_cast<HANDLE>(0x7002);
    case STD_ERROR_HANDLE:
      return reinterpret_cast<HANDLE>(0x7003);
  }
  return INVALID_HANDLE_VALUE;
}

std::wstring FromUtf8(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

}  // namespace

HANDLE AdminDouble::GetStdHandle(DWORD which) { return Fake(which); }

BOOL AdminDouble::GetConsoleMode(HANDLE console, DWORD* mode) {
  const bool is_console = console == Fake(STD_INPUT_HANDLE) ? input_is_console : output_is_console;
  if (!is_console) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *mode = console == Fake(STD_INPUT_HANDLE) ? input_mode : 0;
  return TRUE;
}

BOOL AdminDouble::SetConsoleMode(HANDLE console, DWORD mode) {
  if (console == Fake(STD_INPUT_HANDLE)) input_modes.push_back(mode);
  return TRUE;
}

BOOL AdminDouble::WriteConsoleW(HANDLE, const wchar_t* text, DWORD length, DWORD* written) {
  console_text.append(text, length);
  *written = length;
  return TRUE;
}

BOOL AdminDouble::ReadConsoleW(HANDLE, wchar_t* buffer, DWORD length, DWORD* read) {
  const DWORD count = static_cast<DWORD>(std::min<size_t>(typed.size(), length));
  typed.copy(buffer, count);
  *read = count;
  return TRUE;
}

BOOL AdminDouble::WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  const char* bytes = static_cast<const char*>(data);
  if (file == Fake(STD_OUTPUT_HANDLE))
    out_bytes.append(bytes, size);
  else if (file == Fake(STD_ERROR_HANDLE))
    err_bytes.append(bytes, size);
  else
    return RealAdminApi::WriteFile(file, data, size, written);
  *written = size;
  return TRUE;
}

namespace {

const HANDLE kApplicationLog = reinterpret_cast<HANDLE>(0x7100);

// One record laid out as the event log hands it out: the header, source and computer names,
// the strings, padding to a DWORD, and the length again at the end.
std::vector<BYTE> RecordBytes(const EventLogDouble::Entry& entry, DWORD number) {
  std::wstring names = entry.source + L'\0' + L"HOST" + L'\0';
  std::wstring strings;
  for (const auto& insert : entry.inserts) strings += insert + L'\0';
  const DWORD strings_at =
      static_cast<DWORD>(sizeof(EVENTLOGRECORD) + names.size() * sizeof(wchar_t));
  DWORD length = static_cast<DWORD>(strings_at + strings.size() * sizeof(wchar_t));
  length = (length + 3) / 4 * 4 + sizeof(DWORD);
  std::vector<BYTE> bytes(length, 0);
  EVENTLOGRECORD header = {};
  header.Length = length;
  header.Reserved = 0x654c664c;  // "LfLe"
  header.RecordNumber = number;
  header.TimeGenerated = header.TimeWritten = entry.time;
  header.EventID = entry.id;
  header.EventType = entry.type;
  header.NumStrings = static_cast<WORD>(entry.inserts.size());
  header.StringOffset = strings_at;
  header.UserSidOffset = header.DataOffset = length - sizeof(DWORD);
  memcpy(bytes.data(), &header, sizeof header);
  memcpy(bytes.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));
  memcpy(bytes.data() + strings_at, strings.data(), strings.size() * sizeof(wchar_t));
  memcpy(bytes.data() + length - sizeof(DWORD), &length, sizeof length);
  return bytes;
}

}  // namespace

HANDLE EventLogDouble::OpenEventLogW(const wchar_t* server, const wchar_t* source) {
  // An unknown log name opens the Application log, as on Windows.
  if (server != nullptr || source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ++open_logs;
  next_ = 0;
  return kApplicationLog;
}

BOOL EventLogDouble::ReadEventLogW(HANDLE log, DWORD flags, DWORD, void* buffer, DWORD size,
                                   DWORD* read, DWORD* needed) {
  buffer_sizes.push_back(size);
  const DWORD how = flags & (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ);
  const DWORD way = flags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ);
  if (log != kApplicationLog || open_logs == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((how != EVENTLOG_SEQUENTIAL_READ && how != EVENTLOG_SEEK_READ) ||
      (way != EVENTLOG_FORWARDS_READ && way != EVENTLOG_BACKWARDS_READ) || size > 0x7FFFF ||
      read == nullptr || needed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = *needed = 0;
  if (next_ >= entries.size()) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  auto* out = static_cast<BYTE*>(buffer);
  while (next_ < entries.size()) {
    const size_t index = way == EVENTLOG_BACKWARDS_READ ? entries.size() - 1 - next_ : next_;
    const auto bytes = RecordBytes(entries[index], static_cast<DWORD>(index + 1));
    if (*read + bytes.size() > size) {
      if (*read > 0) break;
      *needed = static_cast<DWORD>(bytes.size());
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(out + *read, bytes.data(), bytes.size());
    *read += static_cast<DWORD>(bytes.size());
    ++next_;
  }
  return TRUE;
}

BOOL EventLogDouble::CloseEventLog(HANDLE log) {
  if (log != kApplicationLog || open_logs == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --open_logs;
  return TRUE;
}

std::wstring AdminDouble::Err() const { return FromUtf8(err_bytes); }
std::wstring AdminDouble::Out() const { return FromUtf8(out_bytes); }

}  // namespace testing_support
