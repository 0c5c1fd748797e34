#include "ctl/cli/text_format.h"

namespace ctl {

std::wstring FormatText(const char* format, std::initializer_list<std::wstring_view> pieces) {
  std::wstring text;
  for (const char* c = format; *c != '\0'; ++c) {
    const size_t piece = static_cast<size_t>(c[1] - '1');
    if (*c == '%' && piece < pieces.size()) {
      text.append(pieces.begin()[piece]);
      ++c;
    } else {
      // The format is ASCII (checked when compiled), so each byte is its own character.
      text.push_back(static_cast<wchar_t>(*c));
    }
  }
  return text;
}

}  // namespace ctl
