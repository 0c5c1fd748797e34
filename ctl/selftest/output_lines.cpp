/*
 * Writes numbered test lines and checks which of them came back. NumberedLine and ParseLine share
 * one fixed form, so a change to either needs the other. CountLines tallies the numbers over all
 * files together, so neither the files' order nor the place of a rotation between two lines
 * matters, and DescribeLineCount puts the tally into words.
 */
#include "ctl/selftest/output_lines.h"

#include "ctl/cli/text_format.h"
#include "platform/number_text.h"

namespace ctl::selftest {

namespace {

// Long enough that a few dozen lines fill a rotation of the smallest size; a line cut anywhere
// is shorter.
constexpr char kOut[] = "selftest out ", kErr[] = "selftest err ";
constexpr char kTail[] = " .................................";

// The number in "selftest out 00012 ....." or "selftest err 00015 .....".
bool ParseLine(const std::string& line, DWORD& number) {
  // Less the terminating NUL, 13; kOut and kErr are equally long, so one offset serves both.
  const size_t digits = sizeof kOut - 1;
  if (line.size() != digits + 5 + sizeof kTail - 1) return false;
  if (line.compare(0, digits, kOut) != 0 && line.compare(0, digits, kErr) != 0) return false;
  number = 0;
  for (size_t i = digits; i < digits + 5; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    number = number * 10 + static_cast<DWORD>(line[i] - '0');
  }
  return line.compare(digits + 5, std::string::npos, kTail) == 0;
}

std::wstring FirstFew(const std::vector<DWORD>& numbers) {
  std::wstring text;
  for (size_t i = 0; i < numbers.size() && i < 5; ++i) {
    if (i) text += L", ";
    text += platform::DecimalText(numbers[i]);
  }
  if (numbers.size() > 5)
    text += Text(" and %1 more", platform::DecimalText(numbers.size() - 5));
  return text;
}

}  // namespace

std::string NumberedLine(bool to_error, DWORD number) {
  // The remainder keeps the number to five digits, so the padding count below cannot go under
  // zero: 12 becomes "00012", and 100012 does too.
  std::string digits = std::to_string(number % 100000);
  digits.insert(0, 5 - digits.size(), '0');
  return (to_error ? kErr : kOut) + digits + kTail + "\r\n";
}

LineCount CountLines(const std::vector<std::string>& files, DWORD lines) {
  std::vector<unsigned> seen(lines, 0);
  LineCount count;
  for (const auto& file : files) {
    size_t start = 0;
    while (start < file.size()) {
      size_t end = file.find('\n', start);
      // A last piece without a line end is judged as well. A line split between two files gives
      // two broken pieces, and its number is missing.
      if (end == std::string::npos) end = file.size();
      std::string line = file.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      DWORD number = 0;
      // The range test also guards the index into seen.
      if (!ParseLine(line, number) || number >= lines) {
        ++count.broken;
        continue;
      }
      // Listed at the second sighting only, so a line seen four times appears once.
      if (++seen[number] == 2) count.repeated.push_back(number);
    }
  }
  for (DWORD i = 0; i < lines; ++i)
    if (seen[i] == 0) count.missing.push_back(i);
  return count;
}

std::wstring DescribeLineCount(const LineCount& count) {
  std::wstring text;
  // Each finding after the first follows a "; ".
  const auto next = [&text] { return text.empty() ? L"" : L"; "; };
  if (!count.missing.empty()) text += Text("missing lines %1", FirstFew(count.missing));
  if (!count.repeated.empty())
    text += Text("%1repeated lines %2", next(), FirstFew(count.repeated));
  if (count.broken)
    text += Text("%1%2 broken or foreign lines", next(), platform::DecimalText(count.broken));
  return text;
}

}  // namespace ctl::selftest
