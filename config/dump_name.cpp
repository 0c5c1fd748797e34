/*
 * Takes a program's stem from its path and recognises the names of its dump files. IsDumpName
 * tests a name piece by piece: the stem, the time stamp, the id and the reason. The texts of
 * DumpReasonText serve as its closing check, so changing one changes which files are recognised.
 */
#include "config/dump_name.h"

#include <algorithm>
#include <cwctype>

namespace config {

namespace {

bool AllDigits(std::wstring_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool SameLetters(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (::towlower(a[i]) != ::towlower(b[i])) return false;
  return true;
}

}  // namespace

const wchar_t* DumpReasonText(DumpReason reason) {
  switch (reason) {
    case DumpReason::Health:
      return L"health";
    case DumpReason::Memory:
      return L"memory";
    case DumpReason::Stop:
      break;
  }
  return L"stop";
}

std::wstring ProgramStem(std::wstring_view application_path) {
  const size_t slash = application_path.find_last_of(L"\\/");
  std::wstring_view name =
      slash == std::wstring_view::npos ? application_path : application_path.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  // A leading dot starts no extension: ".tool" stays whole, while "a.b.exe" gives "a.b".
  if (dot != std::wstring_view::npos && dot > 0) name = name.substr(0, dot);
  return std::wstring(name);
}

bool IsDumpName(std::wstring_view name, std::wstring_view stem) {
  if (name.size() <= stem.size() + kDumpStampLength ||
      !SameLetters(name.substr(0, stem.size()), stem))
    return false;
  std::wstring_view rest = name.substr(stem.size());
  // "-YYYY-MM-DDTHHMMSS-pid", then the id, a dash and the reason.
  const std::wstring_view shape = L"-####-##-##T######-pid";  // #: a digit
  if (rest.size() <= shape.size()) return false;
  // For the stem "App", "App2-..." fails at once, as '2' stands where the first dash must be. The
  // digits are not checked as a date, so month 13 passes.
  for (size_t i = 0; i < shape.size(); ++i) {
    const wchar_t want = shape[i];
    if (want == L'#' ? !(rest[i] >= L'0' && rest[i] <= L'9') : ::towlower(rest[i]) !=
                                                                   ::towlower(want))
      return false;
  }
  rest = rest.substr(shape.size());
  const size_t dash = rest.find(L'-');
  if (dash == std::wstring_view::npos || !AllDigits(rest.substr(0, dash))) return false;
  const std::wstring_view tail = rest.substr(dash + 1);
  // The tail must match whole, so "stop.dmp.bak" is refused.
  for (DumpReason reason : {DumpReason::Health, DumpReason::Memory, DumpReason::Stop})
    if (SameLetters(tail, std::wstring(DumpReasonText(reason)) + L".dmp")) return true;
  return false;
}

}  // namespace config
