// Pieces of the events' inserts: exit codes with their meaning, and lengths of time.
#pragma once

#include <windows.h>

#include <string>

namespace events {

// "0xC0000005": eight hex digits, capitals.
std::wstring HexCode(DWORD code);

// What an exit code means where Windows gives it one: the common exception and status codes
// from a table of their own, other status codes (0x8..., 0xC...) from ntdll's texts, 0 as
// success; otherwise a sentence saying that the code is the program's own.
std::wstring ExitCodeMeaning(DWORD code);

// "850 ms", "12 s", "5 min 3 s", "2 h 5 min", "3 d 4 h".
std::wstring DurationText(ULONGLONG milliseconds);

}  // namespace events
