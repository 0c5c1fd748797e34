#include "config/command_line.h"

#include <cwchar>
#include <stdexcept>

#include "platform/win_api.h"

namespace config {

namespace {

constexpr wchar_t kQuote = L'"';
constexpr DWORD kExpandBufferSize = 260;  // code units, the terminating NUL included

// Codes compared as unsigned 16-bit units, so every non-ASCII unit counts as a token character.
bool IsEnd(wchar_t unit) { return unit == 0; }
bool IsSeparator(wchar_t unit) { return unit != 0 && static_cast<char16_t>(unit) <= 32; }
bool IsBlankOrEnd(wchar_t unit) { return static_cast<char16_t>(unit) <= 32; }

// The text as far as its first NUL.
std::wstring_view UpToFirstNul(const std::wstring& text) {
  const std::wstring_view view(text);
  return view.substr(0, view.find(L'\0'));
}

// Reads a text that ends at its first NUL; positions past the end read as that NUL.
class Scanner {
 public:
  explicit Scanner(const std::wstring& text) : text_(UpToFirstNul(text)) {}
  wchar_t At(size_t position) const { return position < text_.size() ? text_[position] : 0; }

 private:
  std::wstring_view text_;
};

std::wstring Trimmed(std::wstring_view text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlankOrEnd(text[first])) ++first;
  while (last > first && IsBlankOrEnd(text[last - 1])) --last;
  return std::wstring(text.substr(first, last - first));
}

// One expansion into a buffer of Size code units: the system's count (NUL included, 0 on
// failure) and what it wrote.
DWORD ExpandInto(const std::wstring& text, std::wstring& buffer, DWORD size) {
  buffer.assign(size, L'\0');
  return platform::Os().ExpandEnvironmentStringsW(text.c_str(), buffer.data(), size);
}

}  // namespace

ParsedParam ParseParam(const std::wstring& Text, size_t Position) {
  const Scanner text(Text);
  size_t at = Position;
  // Leading matter: separators, and pairs of quotes that hold nothing.
  for (;;) {
    while (IsSeparator(text.At(at))) ++at;
    if (text.At(at) == kQuote && text.At(at + 1) == kQuote) {
      at += 2;
      continue;
    }
    break;
  }
  ParsedParam result;
  while (!IsBlankOrEnd(text.At(at))) {
    if (text.At(at) != kQuote) {
      result.Token += text.At(at++);
      continue;
    }
    ++at;  // the opening quote; a quoted run keeps separators and ends at a quote or the end
    while (!IsEnd(text.At(at)) && text.At(at) != kQuote) result.Token += text.At(at++);
    if (text.At(at) == kQuote) ++at;
  }
  result.Position = at;
  return result;
}

std::wstring SplitCommandLine(const std::wstring& Value, std::wstring& Params) {
  const std::wstring_view value = UpToFirstNul(Value);
  if (value.empty()) throw std::runtime_error("Empty command line");
  const ParsedParam first = ParseParam(Value, 0);
  Params = Trimmed(value.substr(first.Position));
  return ExpandEnvVars(first.Token);
}

std::wstring ExpandEnvVars(const std::wstring& Text) {
  std::wstring buffer;
  DWORD count = ExpandInto(Text, buffer, kExpandBufferSize);
  if (count > kExpandBufferSize) {
    // Did not fit: once more in a buffer of the size the system asked for, so long paths stay
    // whole. The environment may have grown in between; then the expansion counts as failed.
    const DWORD needed = count;
    count = ExpandInto(Text, buffer, needed);
    if (count > needed) count = 0;
  }
  if (count == 0) return {};
  // The count includes the terminating NUL; never read past what the system wrote.
  buffer.resize(wcsnlen(buffer.c_str(), count - 1));
  return buffer;
}

}  // namespace config
