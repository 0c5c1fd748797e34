/*
 * Turns exit codes and durations into words for event inserts. ExitCodeMeaning goes from the
 * specific to the general: zero, the fixed table, ntdll's message texts for status codes, and last
 * a fixed sentence, so its result is not empty. DurationText picks the largest fitting unit and
 * adds at most the next smaller one; anything below that is cut off, not rounded.
 */
#include "events/event_texts.h"

#include <cwchar>

#include "platform/win_api.h"
#include "platform/number_text.h"

namespace events {

namespace {

// Rows are matched by the exact code and are searched before ntdll is asked, so the wording here
// wins.
struct KnownCode {
  DWORD code;
  const wchar_t* meaning;
};

// The codes that end crashed or killed programs most often, in words an administrator can act
// on. ntdll's own texts for some of them hold unfilled %p inserts.
constexpr KnownCode kKnownCodes[] = {
    {0xC0000005, L"an access violation (STATUS_ACCESS_VIOLATION): the program crashed"},
    {0xC00000FD, L"a stack overflow (STATUS_STACK_OVERFLOW): the program crashed"},
    {0xC0000409, L"a fail-fast exit or stack buffer overrun (STATUS_STACK_BUFFER_OVERRUN)"},
    {0xC0000374, L"a corrupted heap (STATUS_HEAP_CORRUPTION): the program crashed"},
    {0xC000001D, L"an illegal instruction (STATUS_ILLEGAL_INSTRUCTION): the program crashed"},
    {0xC0000094, L"an integer division by zero (STATUS_INTEGER_DIVIDE_BY_ZERO)"},
    {0xC0000096, L"a privileged instruction (STATUS_PRIVILEGED_INSTRUCTION)"},
    {0xC0000017, L"not enough memory (STATUS_NO_MEMORY)"},
    {0xC0000135, L"a DLL the program needs was not found (STATUS_DLL_NOT_FOUND)"},
    {0xC0000139, L"an entry point was not found in a DLL (STATUS_ENTRYPOINT_NOT_FOUND)"},
    {0xC0000142, L"a DLL failed to initialise (STATUS_DLL_INIT_FAILED)"},
    {0xC000013A, L"ended by Ctrl+C or Ctrl+Break (STATUS_CONTROL_C_EXIT)"},
    {0xC0000420, L"an assertion failed (STATUS_ASSERTION_FAILURE)"},
    {0xC0000602, L"a fail-fast exception (STATUS_FAIL_FAST_EXCEPTION)"},
    {0x80000003, L"a breakpoint was hit (STATUS_BREAKPOINT)"},
    {0x40010004, L"ended by a debugger or by another process (DBG_TERMINATE_PROCESS)"},
    {0xE06D7363, L"an unhandled C++ exception (Microsoft C++ runtime)"},
};

// True when either of the top two bits is set, so codes from 0x40000000 upwards count as well. A
// small code such as 5 has neither and is left to the program.
bool IsStatusCode(DWORD code) { return (code & 0xC0000000) != 0; }

std::wstring NtdllText(DWORD code) {
  // This does not add a reference to the module, so there is nothing to release afterwards.
  const HMODULE ntdll = platform::Os().GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_HMODULE;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores the address of its own buffer here, hence
  // the cast below. It stays null when there is no text.
  wchar_t* buffer = nullptr;
  const DWORD length = platform::Os().FormatMessageW(kFlags, ntdll, code, 0,
                                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (buffer != nullptr) {
    // Copied before the buffer is freed; the length does not count the terminating null.
    text.assign(buffer, length);
    platform::Os().LocalFree(buffer);
  }
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  // A text that still asks for inserts would show them as %1 or %p: no meaning is better.
  if (text.find(L'%') != std::wstring::npos) return {};
  // Trailing line breaks are already gone; those inside become spaces, so the text stays on one
  // line.
  for (auto& unit : text)
    if (unit == L'\r' || unit == L'\n') unit = L' ';
  return text;
}

}  // namespace

std::wstring HexCode(DWORD code) {
  return L"0x" + platform::HexText(code, 8);
}

std::wstring ExitCodeMeaning(DWORD code) {
  if (code == 0) return L"success";
  for (const auto& known : kKnownCodes)
    if (known.code == code) return known.meaning;
  // Only status codes are looked up in ntdll; an ordinary small exit code would otherwise risk
  // being given a meaning the program never intended.
  if (IsStatusCode(code)) {
    std::wstring text = NtdllText(code);
    if (!text.empty()) return text;
    return L"a status code that Windows has no text for here";
  }
  return L"a code of the program's own, which Windows gives no meaning";
}

std::wstring DurationText(ULONGLONG milliseconds) {
  if (milliseconds < 1000) return platform::DecimalText(milliseconds) + L" ms";
  const ULONGLONG seconds = milliseconds / 1000;
  // Leaves out a smaller unit of zero: 3600 seconds read "1 h", not "1 h 0 min".
  auto pair = [](ULONGLONG big, const wchar_t* big_unit, ULONGLONG small, const wchar_t* small_unit) {
    std::wstring text = platform::DecimalText(big) + L" " + big_unit;
    if (small != 0) text += L" " + platform::DecimalText(small) + L" " + small_unit;
    return text;
  };
  if (seconds < 60) return platform::DecimalText(seconds) + L" s";
  if (seconds < 3600) return pair(seconds / 60, L"min", seconds % 60, L"s");
  // 7500 seconds give 7500 / 3600 = 2 hours and 125 % 60 = 5 minutes: "2 h 5 min". The remaining
  // seconds are dropped.
  if (seconds < 86400) return pair(seconds / 3600, L"h", seconds / 60 % 60, L"min");
  return pair(seconds / 86400, L"d", seconds / 3600 % 24, L"h");
}

}  // namespace events
