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

}  // namespace testing_support
