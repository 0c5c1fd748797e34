/*
 * Turns priority words and processor lists into a Win32 priority class and a 64-bit processor
 * mask, and turns both back into text. The parsers return 0 for refused text and put the reason in
 * Problem; PriorityProblem and AffinityProblem run the same parsers and keep only that reason, so
 * checking and using a value follow one set of rules.
 */
#include "config/process_priority.h"

#include <array>
#include <utility>

#include "platform/number_text.h"

namespace config {

namespace {

// The realtime entry serves PriorityName only; ParsePriority refuses that word before it searches
// the table.
constexpr std::array<std::pair<const wchar_t*, DWORD>, 6> kClasses{{
    {L"idle", IDLE_PRIORITY_CLASS},
    {L"below-normal", BELOW_NORMAL_PRIORITY_CLASS},
    {L"normal", NORMAL_PRIORITY_CLASS},
    {L"above-normal", ABOVE_NORMAL_PRIORITY_CLASS},
    {L"high", HIGH_PRIORITY_CLASS},
    {L"realtime", REALTIME_PRIORITY_CLASS},
}};

// One bit per processor in a uint64_t mask; a larger number would shift past the mask's width.
constexpr int kProcessors = 64;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// One processor number, blanks around it allowed; false for anything else.
bool ReadProcessor(std::wstring_view text, int& number, std::wstring& problem) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // Besides "1,,2" this catches a range without one of its ends: "-1" has nothing before its dash.
  if (text.empty()) {
    problem = L"has an empty item";
    return false;
  }
  number = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') {
      problem = L"has \"" + std::wstring(text) + L"\", not a processor number";
      return false;
    }
    number = number * 10 + (c - L'0');
    // Tested after each digit, so the number never passes 63 * 10 + 9 = 639 and cannot overflow
    // however long the text is. Leading zeros do no harm: "007" is 7.
    if (number >= kProcessors) {
      problem = L"names processor " + std::wstring(text) + L"; numbers go from 0 to 63";
      return false;
    }
  }
  return true;
}

}  // namespace

// Problem is not cleared on success, so a caller that tests it must pass it in empty.
DWORD ParsePriority(std::wstring_view text, std::wstring& Problem) {
  if (text == L"realtime") {
    Problem = L"is realtime, which can starve the system; the highest allowed is high";
    return 0;
  }
  for (const auto& [name, priority_class] : kClasses)
    if (text == name) return priority_class;
  Problem = L"must be idle, below-normal, normal, above-normal or high";
  return 0;
}

std::wstring PriorityProblem(std::wstring_view text) {
  std::wstring problem;
  ParsePriority(text, problem);
  return problem;
}

std::wstring AffinityProblem(std::wstring_view text) {
  std::wstring problem;
  ParseAffinity(text, problem);
  return problem;
}

std::wstring PriorityName(DWORD priority_class) {
  for (const auto& [name, value] : kClasses)
    if (value == priority_class) return name;
  return L"class 0x" + platform::HexText(priority_class, 0);
}

uint64_t ParseAffinity(std::wstring_view text, std::wstring& Problem) {
  if (text.find(L'\0') != std::wstring_view::npos) {
    Problem = L"holds a NUL character";
    return 0;
  }
  uint64_t mask = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(L',', start);
    const std::wstring_view item =
        text.substr(start, comma == std::wstring_view::npos ? std::wstring_view::npos : comma - start);
    // Only the first dash splits the item: "1-2-3" leaves "2-3" as the end of the range, which
    // ReadProcessor refuses.
    const size_t dash = item.find(L'-');
    int first = 0, last = 0;
    if (!ReadProcessor(item.substr(0, dash), first, Problem)) return 0;
    last = first;
    if (dash != std::wstring_view::npos) {
      if (!ReadProcessor(item.substr(dash + 1), last, Problem)) return 0;
      if (last < first) {
        Problem = L"has the reversed range \"" + std::wstring(item) + L"\"";
        return 0;
      }
    }
    for (int processor = first; processor <= last; ++processor) {
      const uint64_t bit = uint64_t{1} << processor;
      // For "0-3,2" the mask is already 0xF when bit 2 comes round again, so the list is refused.
      if (mask & bit) {
        Problem = L"names processor " + platform::DecimalText(static_cast<DWORD>(processor)) +
                  L" twice";
        return 0;
      }
      mask |= bit;
    }
    // After a trailing comma start equals the text's length, and the next round refuses the empty
    // item.
    if (comma == std::wstring_view::npos) return mask;
    start = comma + 1;
  }
}

std::wstring AffinityText(uint64_t mask) {
  std::wstring text;
  int processor = 0;
  while (processor < kProcessors) {
    if (!(mask >> processor & 1)) {
      ++processor;
      continue;
    }
    // Extends the run while the next bit is set. For 0x4F the run from 0 ends at 3 and gives
    // "0-3"; the search resumes at 4 and finds 6 alone, giving "0-3,6". The bound on last + 1
    // prevents a shift by 64, which is undefined.
    int last = processor;
    while (last + 1 < kProcessors && (mask >> (last + 1) & 1)) ++last;
    if (!text.empty()) text += L',';
    text += platform::DecimalText(static_cast<DWORD>(processor));
    if (last > processor) text += L'-' + platform::DecimalText(static_cast<DWORD>(last));
    processor = last + 1;
  }
  return text;
}

std::wstring MissingProcessor(uint64_t wanted, uint64_t available) {
  // 0x300 wanted with 0xFF available leaves 0x300, whose lowest bit names processor 8.
  const uint64_t missing = wanted & ~available;
  if (missing == 0) return {};
  int processor = 0;
  while (!(missing >> processor & 1)) ++processor;
  return L"processor " + platform::DecimalText(static_cast<DWORD>(processor)) +
         L" is not on this machine (it has " + AffinityText(available) + L")";
}

}  // namespace config
