#include "launch/argument_quoting.h"

namespace launch {

namespace {

bool NeedsQuotes(std::wstring_view argument) {
  return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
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
