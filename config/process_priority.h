// The program's priority class and the processors it may run on, as the values ProcessPriority
// and ProcessAffinity name them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace config {

// The priority class for a ProcessPriority word ("idle", "below-normal", "normal",
// "above-normal", "high"; case as written), or 0 with Problem set. "realtime" is refused: a
// program at that class can starve the system's own threads.
DWORD ParsePriority(std::wstring_view text, std::wstring& Problem);

// What ParsePriority and ParseAffinity find wrong with Text, "" when nothing.
std::wstring PriorityProblem(std::wstring_view text);
std::wstring AffinityProblem(std::wstring_view text);

// The word for a priority class GetPriorityClass answers ("realtime" included, so that a program
// that raised itself is shown as it is); "class 0x..." for one the system did not document.
std::wstring PriorityName(DWORD priority_class);

// The processor mask for a ProcessAffinity list: processor numbers 0 to 63 and ranges "a-b"
// with a <= b, separated by commas; spaces and tabs around a number are allowed. Empty items,
// reversed ranges, a processor named twice, a sign, a NUL or any other character are refused:
// 0 with Problem set. Never 0 on success.
uint64_t ParseAffinity(std::wstring_view text, std::wstring& Problem);

// The shortest list that ParseAffinity reads back as Mask ("0-3,6"); "" for 0.
std::wstring AffinityText(uint64_t mask);

// "" when every processor of Wanted is in Available (the processors of the host's own
// processor group), else the first missing one: "processor 9 is not on this machine (it has
// 0-7)".
std::wstring MissingProcessor(uint64_t wanted, uint64_t available);

}  // namespace config
