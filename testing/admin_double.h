// The test double of the administration seam: real Windows, except that the standard handles
// are the double's own (what the tool writes is recorded; standard input is a console only when
// a test says so, and then reads what the test typed). Tests derive from it and override the
// single calls whose failure or arguments they need.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/admin_api.h"

namespace testing_support {

class AdminDouble : public platform::RealAdminApi {
 public:
  // What the tool wrote: bytes to a redirected handle, UTF-16 units to a console.
  std::string out_bytes, err_bytes;
  std::wstring console_text;
  bool output_is_console = false;

  bool input_is_console = false;
  std::wstring typed;              // what ReadConsoleW returns
  std::vector<DWORD> input_modes;  // every SetConsoleMode of standard input, in order
  DWORD input_mode = ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;

  HANDLE GetStdHandle(DWORD which) override;
  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override;
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override;
  BOOL WriteConsoleW(HANDLE console, const wchar_t* text, DWORD length, DWORD* written) override;
  BOOL ReadConsoleW(HANDLE console, wchar_t* buffer, DWORD length, DWORD* read) override;
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) override;

  // Standard error as text (UTF-8 decoded).
  std::wstring Err() const;
  std::wstring Out() const;
};

// The Application log as a reader sees it, with the records a test puts in (oldest first), read
// as ReadEventLogW reads: whole records only, ERROR_INSUFFICIENT_BUFFER with the size needed
// when the next one does not fit, ERROR_HANDLE_EOF at the end; the read flags and the buffer size
// checked as Windows checks them. Everything else is real (message files load for real).
class EventLogDouble : public AdminDouble {
 public:
  struct Entry {
    std::wstring source;
    WORD type = EVENTLOG_ERROR_TYPE;
    DWORD id = 0;
    std::vector<std::wstring> inserts;
    DWORD time = 1800000000;  // seconds since 1970
  };
  std::vector<Entry> entries;
  std::vector<DWORD> buffer_sizes;  // of every read, in order
  int open_logs = 0;

  HANDLE OpenEventLogW(const wchar_t* server, const wchar_t* source) override;
  BOOL ReadEventLogW(HANDLE log, DWORD flags, DWORD offset, void* buffer, DWORD size, DWORD* read,
                     DWORD* needed) override;
  BOOL CloseEventLog(HANDLE log) override;

 private:
  size_t next_ = 0;  // records already read
};

}  // namespace testing_support
