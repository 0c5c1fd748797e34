/*
 * Builds the program's environment block from the host's own environment and the configured
 * entries. ProgramEnvironmentBlock leads the way: the host's block is parsed into a list of names
 * and values, the entries are applied to that list in order, and the result is written out as one
 * NUL-separated text. Each entry sees what the earlier ones did, both in its %NAME% references and
 * in what it replaces or removes, so their order matters. The first problem ends the work and is
 * reported with the entry's number, counted from 1; 0 means that there was none.
 */
#include "launch/program_environment.h"

#include <windows.h>

#include <algorithm>

#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "platform/win_api.h"
#include "platform/number_text.h"

namespace launch {

namespace {

// Ordinal and without regard to case, as Windows treats variable names: Path and PATH are one
// variable.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

Environment::iterator Find(Environment& variables, const std::wstring& name) {
  return std::find_if(variables.begin(), variables.end(),
                      [&](const EnvironmentVariable& v) { return SameName(v.Name, name); });
}

// Counted in wchar_t: the 2 stands for the '=' and the NUL of each variable. A=1 alone gives 1 + 1
// + 1 + 2 = 5.
size_t BlockLength(const Environment& variables) {
  size_t length = 1;  // the closing NUL
  for (const auto& variable : variables) length += variable.Name.size() + variable.Value.size() + 2;
  return length;
}

// An entry as it appears in a message: whole, or its start when it is long.
std::wstring Quoted(const std::wstring& entry) {
  constexpr size_t kShown = 60;
  return L"'" + (entry.size() > kShown ? entry.substr(0, kShown) + L"..." : entry) + L"'";
}

}  // namespace

Environment ParseEnvironmentBlock(const wchar_t* block) {
  Environment variables;
  if (block == nullptr) return variables;
  // Each round steps over one string and its NUL; an empty string is the end of the block.
  for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) {
    const std::wstring text(at);
    // The name ends at the first '=' after its first character, so "=C:=C:\x" is "=C:".
    const size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;  // no variable; Windows keeps none such
    variables.push_back({text.substr(0, equals), text.substr(equals + 1)});
  }
  return variables;
}

Environment HostEnvironment() {
  wchar_t* block = platform::Os().GetEnvironmentStringsW();
  Environment variables = ParseEnvironmentBlock(block);
  // The list holds copies of the text, so the block can go now. If Windows gave no block, the list
  // is simply empty.
  if (block != nullptr) platform::Os().FreeEnvironmentStringsW(block);
  return variables;
}

// Replaces each %NAME% in one pass from left to right; a value put in is not searched for further
// references. Once the result is longer than Limit it may be returned unfinished, so a caller must
// treat any result over Limit as too long and not use its text.
std::wstring ExpandFrom(const Environment& variables, const std::wstring& text, size_t Limit) {
  std::wstring expanded;
  size_t at = 0;
  while (at < text.size()) {
    // Checked every round, so that an entry with many references to a long value stops soon after
    // the limit instead of growing on.
    if (expanded.size() > Limit) return expanded;
    const size_t open = text.find(L'%', at);
    const size_t close = open == std::wstring::npos ? open : text.find(L'%', open + 1);
    // A '%' without a partner is plain text; the append after the loop copies it with the rest.
    if (close == std::wstring::npos) break;
    expanded.append(text, at, open - at);
    const std::wstring name = text.substr(open + 1, close - open - 1);
    const auto found = std::find_if(variables.begin(), variables.end(),
                                    [&](const EnvironmentVariable& v) {
                                      // "%%" gives an empty name, which is no reference, so both
                                      // signs stay in the text.
                                      return !name.empty() && SameName(v.Name, name);
                                    });
    if (found != variables.end()) {
      expanded += found->Value;
      at = close + 1;
    } else {
      // Not a variable: the text stays, and the closing '%' may open the next reference.
      expanded.append(text, open, close - open);
      // With A=1 and no variable x, "%x%A%" first yields "%x", then takes the second '%' as the
      // start of %A% and ends as "%x1".
      at = close;
    }
  }
  if (expanded.size() > Limit) return expanded;
  expanded.append(text, std::min(at, text.size()));
  return expanded;
}

void SortAsWindows(Environment& variables) {
  std::stable_sort(variables.begin(), variables.end(),
                   [](const EnvironmentVariable& a, const EnvironmentVariable& b) {
                     const bool a_drive = a.Name.starts_with(L'='),
                                b_drive = b.Name.starts_with(L'=');
                     if (a_drive != b_drive) return a_drive;
                     // Calling two drive entries equal in both directions leaves their order to
                     // the stable sort, which keeps it.
                     if (a_drive) return false;  // their own order stays
                     return CompareStringOrdinal(a.Name.c_str(), static_cast<int>(a.Name.size()),
                                                 b.Name.c_str(), static_cast<int>(b.Name.size()),
                                                 TRUE) == CSTR_LESS_THAN;
                   });
}

// NAME=VALUE sets a variable after expanding its value, and NAME= removes it. When BadIndex is not
// 0, Variables holds the changes made so far, unsorted, and is not meant for use.
AppliedEnvironment ApplyEnvironmentEntries(Environment base,
                                           const std::vector<std::wstring>& entries) {
  AppliedEnvironment applied;
  applied.Variables = std::move(base);
  Environment& variables = applied.Variables;
  auto bad = [&](size_t index, std::wstring problem) {
    applied.BadIndex = index + 1;
    applied.Problem = std::move(problem);
    return applied;
  };
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::wstring& entry = entries[index];
    // A block ends each variable at a NUL: one inside an entry would cut it, or make two.
    if (const size_t nul = entry.find(L'\0'); nul != std::wstring::npos)
      return bad(index, Quoted(entry.substr(0, nul)) + L" holds a NUL, which no variable can carry");
    const size_t equals = entry.find(L'=');
    if (equals == std::wstring::npos)
      return bad(index, Quoted(entry) + L" has no '=' (NAME=VALUE sets, NAME= removes)");
    // This also keeps entries from touching the "=C:" kind of variable, whose name starts with
    // '='.
    if (equals == 0) return bad(index, Quoted(entry) + L" has no name before its '='");
    const std::wstring name = entry.substr(0, equals);
    const auto existing = Find(variables, name);
    // Decided on the entry as written, before expansion: A=%B% with an empty B sets A to an empty
    // value and does not remove it. Removing a variable that is not there is no error.
    if (equals + 1 == entry.size()) {
      if (existing != variables.end()) variables.erase(existing);
      continue;
    }
    // Past the longest value the variable can have, the rest of the expansion cannot matter.
    std::wstring value = ExpandFrom(variables, entry.substr(equals + 1),
                                    kMaxVariableLength - std::min(kMaxVariableLength, name.size() + 1));
    // Counts the name, the '=' and the value, but not the NUL. An expansion cut short is already
    // over its limit, so it fails here and is not stored.
    if (name.size() + 1 + value.size() > kMaxVariableLength)
      return bad(index, Quoted(entry) + L" makes a variable longer than " +
                            platform::DecimalText(kMaxVariableLength) + L" characters");
    // Nothing has changed the list since Find, so the iterator still holds. The old value was also
    // still there during the expansion, which lets Path=%Path%;C:\x add to it. A replaced variable
    // keeps the spelling of its name.
    if (existing != variables.end())
      existing->Value = std::move(value);
    else
      variables.push_back({name, std::move(value)});
  }
  // Measured after the last entry, since a later entry may remove what made the block too long.
  if (BlockLength(variables) > kMaxBlockLength)
    return bad(entries.size() - 1, Quoted(entries.back()) + L" makes the environment longer than " +
                                       platform::DecimalText(kMaxBlockLength) + L" characters");
  SortAsWindows(variables);
  return applied;
}

std::wstring MakeEnvironmentBlock(const Environment& variables) {
  std::wstring block;
  block.reserve(BlockLength(variables));
  // A=1 and B=2 become "A=1", NUL, "B=2", NUL, and one more NUL that closes the block.
  for (const auto& variable : variables) {
    block += variable.Name + L"=" + variable.Value;
    block += L'\0';
  }
  block += L'\0';
  if (variables.empty()) block += L'\0';  // an empty block still ends with two NULs
  return block;
}

std::wstring ProgramEnvironmentBlock(const std::vector<std::wstring>& entries,
                                     const std::wstring& ServiceName) {
  const AppliedEnvironment applied = ApplyEnvironmentEntries(HostEnvironment(), entries);
  if (applied.BadIndex != 0)
    config::FailConfiguration(L"the value " + std::wstring(config::kProgramEnvironment.Name) + L" of HKLM\\" +
                          config::ParametersKeyPath(ServiceName) + L": entry " +
                          platform::DecimalText(applied.BadIndex) + L" " + applied.Problem,
                      ERROR_INVALID_DATA);
  return MakeEnvironmentBlock(applied.Variables);
}

}  // namespace launch
