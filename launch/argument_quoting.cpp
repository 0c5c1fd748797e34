#include "launch/argument_quoting.h"

namespace launch {

namespace {

// Blanks and quotes split or end an argument; the host also trims every code from 0 to 32 at
// both ends of its parameters, so an argument holding any of them is quoted to keep it whole.
bool NeedsQuotes(std::wstring_view argument) {
  for (const wchar_t unit : argument)
    if (static_cast<char16_t>(unit) <= 32 || unit == L'"') return true;
  return argument.empty();
}

}  // namespace

std::wstring QuoteArgument(std::wstring_view argument, Quoting quoting) {
  if (quoting == Quoting::WhenNeeded && !NeedsQuotes(argument)) return std::wstring(argument);
  std::wstring quoted = L"\"";
  size_t backslashes = 0;  // the run of backslashes just copied
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
    } else {
      // A run before a quote is doubled, and the quote itself escaped; elsewhere it stands.
      if (unit == L'"') quoted.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    quoted += unit;
  }
  quoted.append(backslashes, L'\\');  // a run before the closing quote is doubled too
  quoted += L'"';
  return quoted;
}

std::wstring JoinArguments(const std::vector<std::wstring>& arguments) {
  std::wstring joined;
  for (const auto& argument : arguments)
    joined += L" " + QuoteArgument(argument, Quoting::WhenNeeded);
  return joined;
}

}  // namespace launch
