#include "ctl/cli/output.h"

#include <windows.h>

#include "platform/admin_api.h"

namespace ctl {

namespace {

HeldOutput* held = nullptr;

void Write(DWORD which, std::wstring_view text) {
  auto& admin = platform::Admin();
  const HANDLE handle = admin.GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0, written = 0;
  if (admin.GetConsoleMode(handle, &mode)) {
    // A console takes UTF-16 as it is; line ends need no carriage return there.
    admin.WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written);
    return;
  }
  // Redirected: UTF-8 with Windows line ends, as other command-line tools write.
  std::wstring crlf;
  for (wchar_t unit : text) {
    if (unit == L'\n') crlf += L'\r';
    crlf += unit;
  }
  const std::string bytes = ToUtf8(crlf);
  admin.WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
}

}  // namespace

HeldOutput::HeldOutput(bool errors_too) : errors_too_(errors_too), previous_(held) { held = this; }
HeldOutput::~HeldOutput() { held = previous_; }

void Out(std::wstring_view text) {
  if (held != nullptr)
    held->text_ += text;
  else
    Write(STD_OUTPUT_HANDLE, text);
}
void Err(std::wstring_view text) {
  if (held != nullptr && held->errors_too_)
    held->error_text_ += text;
  else
    Write(STD_ERROR_HANDLE, text);
}

void OutLine(std::wstring_view text) { Out(std::wstring(text) + L"\n"); }
void ErrLine(std::wstring_view text) { Err(std::wstring(text) + L"\n"); }

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

}  // namespace ctl
