// The program's exit codes that mean "finished its work", as the value SuccessExitCodes lists
// them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace config {

// The codes of a SuccessExitCodes list: items separated by commas, each a decimal number up to
// 4294967295 or 0x followed by up to 8 hex digits (0xC0000005); spaces around an item are
// allowed. An empty item, a sign, a number over 32 bits, a NUL, any other control character or
// any other text refuses the whole list: empty with Problem set. Never empty on success.
std::vector<DWORD> ParseExitCodeList(std::wstring_view text, std::wstring& Problem);

// What ParseExitCodeList finds wrong with Text, "" when nothing.
std::wstring ExitCodeListProblem(std::wstring_view text);

// True when Code is one of Codes.
bool IsListedCode(const std::vector<DWORD>& codes, DWORD code);

}  // namespace config
