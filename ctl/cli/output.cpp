/*
 * Sends the tool's text to standard output and error, or into a buffer while a HeldOutput lives.
 * Out and Err first look at the innermost holder and otherwise call Write, which chooses between
 * console and redirected form for each call. ToUtf8 and Printable are plain conversions that touch
 * none of this state.
 */
#include "ctl/cli/output.h"

#include <windows.h>

#include "platform/admin_api.h"

namespace ctl {

namespace {

// The innermost living holder. Each one remembers its predecessor and puts it back when destroyed,
// so holders must end in the reverse order of their creation, as scoped objects do.
HeldOutput* held = nullptr;

void Write(DWORD which, std::wstring_view text) {
  auto& admin = platform::Admin();
  const HANDLE handle = admin.GetStdHandle(which);
  // A process can run without standard handles; its output is then dropped silently.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0, written = 0;
  // GetConsoleMode succeeds only on a console handle, which is how a file or pipe is told apart.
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
  // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

namespace {

// Controls (C0, DEL, C1), the line and paragraph separators and the marks that change the
// direction of text or hide it.
bool NeedsEscape(wchar_t unit) {
  // Surrogates fall in none of these ranges, so characters beyond the first plane pass unchanged.
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x061C ||
         (unit >= 0x200B && unit <= 0x200F) || (unit >= 0x2028 && unit <= 0x202E) ||
         (unit >= 0x2060 && unit <= 0x206F) || unit == 0xFEFF;
}

}  // namespace

std::wstring Printable(std::wstring_view text) {
  std::wstring shown;
  shown.reserve(text.size());
  for (const wchar_t unit : text) {
    if (!NeedsEscape(unit)) {
      shown += unit;
    } else if (unit == L'\r') {
      shown += L"\\r";
    } else if (unit == L'\n') {
      shown += L"\\n";
    } else if (unit == L'\t') {
      shown += L"\\t";
    } else {
      static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
      shown += L"\\u";
      // Takes the four hex digits from the highest down: 0x202E gives 2, 0, 2, E.
      for (int shift = 12; shift >= 0; shift -= 4) shown += kDigits[(unit >> shift) & 0xF];
    }
  }
  return shown;
}

}  // namespace ctl
