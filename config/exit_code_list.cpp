/*
 * Turns a comma-separated text of exit codes into numbers, or refuses it with a reason.
 * ParseExitCodeList first looks over the characters, then hands one item after another to
 * ReadCode, and the first problem ends the work with an empty list. ExitCodeListProblem runs the
 * same parse for its reason alone, so the two cannot disagree.
 */
#include "config/exit_code_list.h"

#include <algorithm>

namespace config {

namespace {

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// One item, spaces around it allowed; false with Problem set for anything but one code.
bool ReadCode(std::wstring_view item, DWORD& code, std::wstring& problem) {
  while (!item.empty() && item.front() == L' ') item.remove_prefix(1);
  while (!item.empty() && item.back() == L' ') item.remove_suffix(1);
  if (item.empty()) {
    problem = L"has an empty item";
    return false;
  }
  const std::wstring shown(item);
  if (item.front() == L'-' || item.front() == L'+') {
    problem = L"has \"" + shown + L"\": exit codes are written without a sign";
    return false;
  }
  // A bare "0x" is not taken as hex; it is read as decimal and refused at the x.
  const bool hex = item.size() > 2 && item[0] == L'0' && (item[1] == L'x' || item[1] == L'X');
  if (hex) item.remove_prefix(2);
  unsigned long long number = 0;
  for (const wchar_t c : item) {
    const int digit = hex ? HexDigit(c) : (c >= L'0' && c <= L'9' ? c - L'0' : -1);
    if (digit < 0) {
      problem = L"has \"" + shown + L"\", not a decimal or 0x hex exit code";
      return false;
    }
    number = number * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    // Tested after each digit: number is at most 0xFFFFFFFF before the next step, so 64 bits
    // cannot overflow, and leading zeros do no harm.
    if (number > 0xFFFFFFFFull) {
      problem = L"has \"" + shown + L"\", more than an exit code holds (32 bits)";
      return false;
    }
  }
  code = static_cast<DWORD>(number);
  return true;
}

}  // namespace

std::vector<DWORD> ParseExitCodeList(std::wstring_view text, std::wstring& Problem) {
  // Checked whole first, so that no reading is ever taken from a part of the text.
  for (const wchar_t c : text) {
    if (c == L'\0') {
      Problem = L"holds a NUL";
      return {};
    }
    if (c < L' ' || c == 0x7F) {
      Problem = L"holds a control character";
      return {};
    }
  }
  std::vector<DWORD> codes;
  for (;;) {
    // Without a comma the rest is one item. "1," leaves an empty rest, which goes round once more
    // and is refused.
    const size_t comma = text.find(L',');
    DWORD code = 0;
    if (!ReadCode(text.substr(0, comma), code, Problem)) return {};
    codes.push_back(code);
    if (comma == std::wstring_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return codes;
}

std::wstring ExitCodeListProblem(std::wstring_view text) {
  std::wstring problem;
  ParseExitCodeList(text, problem);
  return problem;
}

bool IsListedCode(const std::vector<DWORD>& codes, DWORD code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace config
