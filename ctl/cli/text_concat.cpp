/*
 * Joins the views in two passes: the first sums their lengths, so the second appends without
 * regrowing.
 */
#include "ctl/cli/text_concat.h"

namespace ctl {

std::wstring Concat(std::initializer_list<std::wstring_view> pieces) {
  size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::wstring text;
  text.reserve(size);
  for (const auto piece : pieces) text.append(piece);
  return text;
}

}  // namespace ctl
