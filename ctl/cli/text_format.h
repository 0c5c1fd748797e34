// Text: the tool's messages, each one format and its pieces, e.g.
//   Text("no host at %1 (%2)", path, reason)
// A format is narrow ASCII text, half the size of a wide literal in the executable, and a
// message is one out-of-line call, where a chain of wstring operator+ leaves a temporary string
// and its clean-up on unwind per step in every caller. The format is checked when compiled:
// printable ASCII, line feeds and tabs only, and %1 to %N each used where N pieces are given. A '%' not followed by a digit is
// itself ("%SystemRoot%").
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace ctl {

namespace text_format_detail {
// Not constexpr: a format that fails its check calls it, which stops the compile there.
void FormatDoesNotMatchItsPieces();
}  // namespace text_format_detail

template <size_t Pieces>
class TextFormat {
 public:
  template <size_t N>
  consteval TextFormat(const char (&format)[N]) : format_(format) {  // NOLINT: implicit by design
    static_assert(Pieces <= 9, "a format names at most nine pieces");
    bool used[10] = {};
    for (size_t i = 0; i + 1 < N; ++i) {
      const char c = format[i];
      if ((c < 0x20 && c != '\n' && c != '\t') || c > 0x7e)
        text_format_detail::FormatDoesNotMatchItsPieces();
      if (c != '%' || i + 2 >= N || format[i + 1] < '0' || format[i + 1] > '9') continue;
      const size_t piece = static_cast<size_t>(format[i + 1] - '0');
      if (piece == 0 || piece > Pieces) text_format_detail::FormatDoesNotMatchItsPieces();
      used[piece] = true;
    }
    for (size_t piece = 1; piece <= Pieces; ++piece)
      if (!used[piece]) text_format_detail::FormatDoesNotMatchItsPieces();
  }
  const char* Get() const { return format_; }

 private:
  const char* format_;
};

// The format with each %n replaced by the n-th piece.
std::wstring FormatText(const char* format, std::initializer_list<std::wstring_view> pieces);

template <class... Pieces>
std::wstring Text(std::type_identity_t<TextFormat<sizeof...(Pieces)>> format,
                  const Pieces&... pieces) {
  return FormatText(format.Get(), {std::wstring_view(pieces)...});
}

}  // namespace ctl
