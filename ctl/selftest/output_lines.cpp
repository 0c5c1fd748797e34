#include "ctl/selftest/output_lines.h"

#include "platform/number_text.h"

namespace ctl::selftest {

namespace {

// The number in "selftest out 00012 ....." or "selftest err 00015 .....".
bool ParseLine(const std::string& line, DWORD& number) {
  static const std::string kOut = "selftest out ", kErr = "selftest err ";
  if (line.compare(0, kOut.size(), kOut) != 0 && line.compare(0, kErr.size(), kErr) != 0)
    return false;
  const size_t digits = kOut.size();
  if (line.size() < digits + 6 || line[digits + 5] != ' ') return false;
  number = 0;
  for (size_t i = digits; i < digits + 5; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    number = number * 10 + static_cast<DWORD>(line[i] - '0');
  }
  return line.find_first_not_of('.', digits + 6) == std::string::npos;
}

std::wstring FirstFew(const std::vector<DWORD>& numbers) {
  std::wstring text;
  for (size_t i = 0; i < numbers.size() && i < 5; ++i)
    text += (i ? L", " : L"") + platform::DecimalText(numbers[i]);
  if (numbers.size() > 5) text += L" and " + platform::DecimalText(numbers.size() - 5) + L" more";
  return text;
}

}  // namespace

LineCount CountLines(const std::vector<std::string>& files, DWORD lines) {
  std::vector<unsigned> seen(lines, 0);
  LineCount count;
  for (const auto& file : files) {
    size_t start = 0;
    while (start < file.size()) {
      size_t end = file.find('\n', start);
      if (end == std::string::npos) end = file.size();
      std::string line = file.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      DWORD number = 0;
      if (!ParseLine(line, number) || number >= lines) {
        ++count.broken;
        continue;
      }
      if (++seen[number] == 2) count.repeated.push_back(number);
    }
  }
  for (DWORD i = 0; i < lines; ++i)
    if (seen[i] == 0) count.missing.push_back(i);
  return count;
}

std::wstring DescribeLineCount(const LineCount& count) {
  std::wstring text;
  if (!count.missing.empty()) text += L"missing lines " + FirstFew(count.missing);
  if (!count.repeated.empty())
    text += (text.empty() ? L"" : L"; ") + std::wstring(L"repeated lines ") + FirstFew(count.repeated);
  if (count.broken)
    text += (text.empty() ? L"" : L"; ") + platform::DecimalText(count.broken) +
            L" broken or foreign lines";
  return text;
}

}  // namespace ctl::selftest
