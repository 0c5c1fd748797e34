// The output check's arithmetic: whether the numbered lines the test program wrote all arrived,
// each once and whole, across the output file and its rotated files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ctl::selftest {

// The program's line number Number, to standard error or output, with its line end.
std::string NumberedLine(bool to_error, DWORD number);

struct LineCount {
  std::vector<DWORD> missing, repeated;  // line numbers
  size_t broken = 0;                     // lines that are not one whole numbered line
};
// Files: the text of each file. Lines: how many the program wrote, numbered from 0.
LineCount CountLines(const std::vector<std::string>& files, DWORD lines);
// "missing 3, 4 and 5 more" and the like; empty when every line arrived once and whole.
std::wstring DescribeLineCount(const LineCount& count);

}  // namespace ctl::selftest
