// Writing arguments into a command line so that the program's own splitting gives each one back
// exactly: the rules of CommandLineToArgvW and of the C runtime's argv.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launch {

enum class Quoting {
  Always,     // every argument between double quotes
  // only an empty argument, or one holding a quote or a code from 0 to 32 (blanks and control
  // characters, which the host would trim from the ends of its parameters)
  WhenNeeded
};

// The argument as it must stand in a command line. Inside the quotes a quote is written \",
// and backslashes are doubled only where they stand before a quote or before the closing
// quote; every other backslash stays as it is.
std::wstring QuoteArgument(std::wstring_view argument, Quoting quoting = Quoting::Always);

// The arguments quoted as needed, each after one space: what follows the program in a command
// line ("" for none).
std::wstring JoinArguments(const std::vector<std::wstring>& arguments);

}  // namespace launch
