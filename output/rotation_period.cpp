/*
 * Turns a local time and a period length into the bounds of a period, and a period into a file
 * name and back. PeriodStart rounds down; PeriodEnd and RotatedFileName expect the start it
 * returned, with the same minutes, and do not round it again. No state is kept between calls.
 */
#include "output/rotation_period.h"

#include <cwchar>
#include <cwctype>

#include "output/local_clock.h"
#include "platform/number_text.h"

namespace output {

namespace {

constexpr DWORD kMinutesPerDay = 24 * 60;

bool WholeDays(DWORD minutes) { return minutes % kMinutesPerDay == 0; }

std::wstring TwoDigits(int value) {
  return {static_cast<wchar_t>(L'0' + value / 10), static_cast<wchar_t>(L'0' + value % 10)};
}

bool AllDigits(const std::wstring& text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (!std::iswdigit(text[i])) return false;
  return true;
}

}  // namespace

// Minutes must not be 0, as it becomes a divisor. With 7 minutes at 23:59, 1439 / 7 * 7 gives
// 1435, so the period starts at 23:55.
int64_t PeriodStart(int64_t local, DWORD minutes) {
  const int64_t length = static_cast<int64_t>(minutes) * kMinute;
  if (minutes >= kMinutesPerDay) return local / length * length;
  const int64_t midnight = local / kDay * kDay;
  return midnight + (local - midnight) / length * length;
}

int64_t PeriodEnd(int64_t start, DWORD minutes) {
  const int64_t end = start + static_cast<int64_t>(minutes) * kMinute;
  if (minutes >= kMinutesPerDay) return end;
  // Without this cut the 7 minutes from 23:55 would run to 00:02 and overlap the period that
  // starts at midnight.
  const int64_t next_midnight = start / kDay * kDay + kDay;
  return end < next_midnight ? end : next_midnight;
}

OutputName SplitOutputName(const std::wstring& path) {
  OutputName name;
  const size_t slash = path.find_last_of(L"\\/");
  const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  name.Folder = path.substr(0, start);
  const size_t dot = path.find_last_of(L'.');
  // A dot in the folder, as in C:\x.d\myapp, starts no extension, and a leading dot stays in the
  // stem.
  if (dot != std::wstring::npos && dot > start) {
    name.Stem = path.substr(start, dot - start);
    name.Extension = path.substr(dot);
  } else {
    name.Stem = path.substr(start);
  }
  return name;
}

std::wstring RotatedFileName(const OutputName& name, int64_t period_start, DWORD minutes,
                             DWORD piece) {
  const CivilTime c = ToCivil(period_start);
  std::wstring text = name.Stem + L"." + platform::DecimalText(c.Year) + L"-" + TwoDigits(c.Month) +
                      L"-" + TwoDigits(c.Day);
  // 1500 minutes is longer than a day but not whole days, so such periods can start at other hours
  // and the name needs the time.
  if (!WholeDays(minutes)) text += L"T" + TwoDigits(c.Hour) + TwoDigits(c.Minute);
  if (piece > 0) text += L"." + platform::PaddedDecimalText(piece, 3);
  return text + name.Extension;
}

bool ParseRotatedFileName(const OutputName& name, const std::wstring& file_name,
                          std::wstring& period, DWORD& piece) {
  const size_t prefix = name.Stem.size() + 1;
  const size_t suffix = name.Extension.size();
  // Keeps prefix and suffix from overlapping and leaves middle at least ten characters, so the
  // fixed indexes below are in range.
  if (file_name.size() < prefix + 10 + suffix) return false;
  if (_wcsnicmp(file_name.c_str(), (name.Stem + L".").c_str(), prefix) != 0) return false;
  if (_wcsicmp(file_name.c_str() + file_name.size() - suffix, name.Extension.c_str()) != 0)
    return false;
  const std::wstring middle = file_name.substr(prefix, file_name.size() - prefix - suffix);
  // yyyy-mm-dd, then THHMM, then .NNN, each optional after the date.
  if (!AllDigits(middle, 0, 4) || middle[4] != L'-' || !AllDigits(middle, 5, 2) ||
      middle[7] != L'-' || !AllDigits(middle, 8, 2))
    return false;
  size_t at = 10;
  if (at < middle.size() && middle[at] == L'T') {
    if (!AllDigits(middle, at + 1, 4)) return false;
    at += 5;
  }
  // Set before the piece is checked, so the results count only when true is returned.
  period = middle.substr(0, at);
  piece = 0;
  if (at == middle.size()) return true;
  if (middle.size() != at + 4 || middle[at] != L'.' || !AllDigits(middle, at + 1, 3))
    return false;
  piece = static_cast<DWORD>(std::wcstoul(middle.c_str() + at + 1, nullptr, 10));
  return true;
}

}  // namespace output
