/*
 * Merges environment entries of the form NAME=value and stores them in a service's Parameters key.
 * The writer reads the stored list, applies the command's additions and removals, and writes the
 * whole list back or removes the value when nothing is left. Names are compared with SamePath in
 * each step of the merge. A separate test judges by a variable's name whether its value is likely
 * to be secret.
 */
#include "ctl/service/environment_options.h"

#include <algorithm>
#include <cwctype>

#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

bool HasName(const std::wstring& entry, const std::wstring& name) {
  return SamePath(EntryName(entry), name);
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::wstring& n) { return SamePath(n, name); });
}

// The stored list; none when the value is missing or not a REG_MULTI_SZ (then it is replaced).
std::vector<std::wstring> ReadStored(HKEY key) {
  std::vector<std::wstring> entries;
  const config::ValueReading reading =
      config::ReadOptionalValue(key, config::kProgramEnvironment);
  if (reading.Error == 0) entries = reading.Texts;
  return entries;
}

}  // namespace

std::wstring EntryName(const std::wstring& entry) {
  // PATH=a=b gives PATH. An entry without an equals sign, or one that starts with it, gives an
  // empty name.
  const size_t equals = entry.find(L'=');
  return equals == std::wstring::npos ? std::wstring() : entry.substr(0, equals);
}

// Keeps the stored order. With A=1, B=2, C=3 stored, B=9 and D=4 given and A unset, the result is
// B=9, C=3, D=4.
std::vector<std::wstring> MergeEntries(const std::vector<std::wstring>& stored,
                                       const std::vector<std::wstring>& given,
                                       const std::vector<std::wstring>& unset) {
  std::vector<std::wstring> given_names;
  for (const auto& entry : given)
    if (!Contains(given_names, EntryName(entry))) given_names.push_back(EntryName(entry));
  std::vector<std::wstring> merged, placed;
  auto place = [&](const std::wstring& name) {
    // Entries given twice for one name are both kept, in the order given.
    for (const auto& entry : given)
      if (HasName(entry, name)) merged.push_back(entry);
    placed.push_back(name);
  };
  for (const auto& entry : stored) {
    const std::wstring name = EntryName(entry);
    // Unset removes stored entries only: a name that is also given still gets its new entry, at
    // the end of the list.
    if (Contains(unset, name)) continue;
    if (!Contains(given_names, name)) {
      merged.push_back(entry);
    } else if (!Contains(placed, name)) {
      place(name);  // where the first stored entry of that name stood
    }
  }
  for (const auto& name : given_names)
    if (!Contains(placed, name)) place(name);
  return merged;
}

void WriteProgramEnvironment(HKEY key, const std::wstring& where, const Command& command) {
  if (command.env.empty() && command.unset_env.empty()) return;
  // Install takes the entries as given and does not merge them with what the key may already hold.
  const std::vector<std::wstring> entries =
      command.verb == Verb::Install ? command.env
                                    : MergeEntries(ReadStored(key), command.env, command.unset_env);
  const wchar_t* name = config::kProgramEnvironment.Name;
  if (entries.empty()) {
    const LSTATUS removed = platform::Admin().RegDeleteValueW(key, name);
    if (removed != ERROR_SUCCESS && !config::IsNotFound(removed))
      FailWith(static_cast<DWORD>(removed), Text("cannot remove %1", name));
    return;
  }
  std::wstring data;  // each string with its NUL, then the NUL that ends the list
  for (const auto& entry : entries) data += entry + L'\0';
  data += L'\0';
  // The single entry A=1 makes 5 units with its two NULs, so 10 bytes are written.
  const LSTATUS status =
      platform::Admin().RegSetValueExW(key, name, REG_MULTI_SZ,
                                       reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS)
    FailWith(static_cast<DWORD>(status), Text("cannot write %1 in %2", name, where));
}

// A word counts anywhere in the name and in any case: DB_Password matches, and so does KEYBOARD,
// because it contains key. The value itself is not looked at.
bool LooksSecret(const std::wstring& name) {
  std::wstring lower;
  for (wchar_t unit : name) lower += static_cast<wchar_t>(std::towlower(unit));
  for (const wchar_t* word : {L"password", L"passwd", L"secret", L"token", L"key", L"credential"})
    if (lower.find(word) != std::wstring::npos) return true;
  return false;
}

}  // namespace ctl
