// Concat: one out-of-line join of text pieces, for the tool's messages. A chain of wstring
// operator+ leaves a temporary string (and its clean-up on unwind) per step in every caller;
// this leaves one call and an array of views.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ctl {

// The pieces one after another, e.g. Concat({L"no host at ", path, L" (", reason, L")"}).
std::wstring Concat(std::initializer_list<std::wstring_view> pieces);

}  // namespace ctl
