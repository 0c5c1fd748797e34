// Periods of the local clock for rotation by time, and the names of the files they leave:
// "<stem>.<period>[.<piece>]<extension>", for example myapp.2026-12-15.log (a day or longer)
// or myapp.2026-12-15T1800.log (shorter), with pieces .001, .002 ... when a file filled within
// its period. Sorting the names gives the order of the output.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace output {

// Periods shorter than a day start at whole multiples of Minutes after local midnight (the
// last of a day ends at midnight); longer ones at multiples of Minutes counted from Monday
// 1601-01-01, so 10080 makes weeks that begin on Monday.
int64_t PeriodStart(int64_t local, DWORD minutes);
int64_t PeriodEnd(int64_t start, DWORD minutes);

struct OutputName {
  std::wstring Folder;     // with its final separator, or empty
  std::wstring Stem;       // the file name before its extension
  std::wstring Extension;  // with its dot, or empty
};
OutputName SplitOutputName(const std::wstring& path);

// The file name (without folder) for a period; piece 0: none.
std::wstring RotatedFileName(const OutputName& name, int64_t period_start, DWORD minutes,
                             DWORD piece);
// True when FileName is one that RotatedFileName makes for some period: its period text and
// piece (0 for none) are returned.
bool ParseRotatedFileName(const OutputName& name, const std::wstring& file_name,
                          std::wstring& period, DWORD& piece);

inline constexpr DWORD kMaxPieces = 999;  // three digits keep the names in order

}  // namespace output
