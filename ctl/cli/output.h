// The tool's output: UTF-16 to a console, UTF-8 when standard output or error is redirected
// (a file or a pipe), so that non-ASCII names and paths survive both ways.
#pragma once

#include <string>
#include <string_view>

namespace ctl {

void Out(std::wstring_view text);  // standard output, as given
void Err(std::wstring_view text);  // standard error, as given
void OutLine(std::wstring_view text);  // the text and a line end, in one write
void ErrLine(std::wstring_view text);

std::string ToUtf8(std::wstring_view text);

// Text from outside (a document, the registry) for a line that an administrator reads:
// line ends, tabs, control characters and the marks that reorder or hide text are written as
// escapes (\r, \n, \t, \uXXXX), so that a value cannot forge or hide a line.
std::wstring Printable(std::wstring_view text);

// While one lives, what Out() writes is kept back instead of written (a verb's text when it
// writes JSON in its place); OutLine() and Out() work as before once it is gone. With
// errors_too, what Err() writes is kept back as well, in ErrorText() (a verb run as a step of
// another, whose warnings that one reports in its own words).
class HeldOutput {
 public:
  explicit HeldOutput(bool errors_too = false);
  ~HeldOutput();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
  const std::wstring& Text() const { return text_; }
  const std::wstring& ErrorText() const { return error_text_; }

 private:
  friend void Out(std::wstring_view text);
  friend void Err(std::wstring_view text);
  std::wstring text_, error_text_;
  bool errors_too_;
  HeldOutput* previous_;
};

}  // namespace ctl
