#include "testing/admin_double.h"

#include <algorithm>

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
  typed.erase(0, count);  // what was read is gone from the input, as on a console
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

std::wstring AdminDouble::Err() const { return FromUtf8(err_bytes); }
std::wstring AdminDouble::Out() const { return FromUtf8(out_bytes); }

}  // namespace testing_support
