/*
 * Answers what a stored path means to a service whose account may not be the one running this
 * code. References are expanded only for variables that Windows sets alike for every account; at
 * the first other one the resolving stops and reports it. A separate reader fetches a text value
 * from the service's parameters key and gives nothing when there is no usable text.
 */
#include "ctl/service/service_paths.h"

#include <windows.h>

#include <iterator>

#include "ctl/cli/text_format.h"
#include "config/command_line.h"
#include "config/parameters_key.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

// Set by Windows from the machine's own configuration, whoever the account: the system and
// program folders, the shared profile and the computer's name.
constexpr const wchar_t* kMachineVariables[] = {
    L"SystemRoot",         L"windir",          L"SystemDrive",
    L"ProgramData",        L"ALLUSERSPROFILE", L"PUBLIC",
    L"ProgramFiles",       L"ProgramFiles(x86)", L"ProgramW6432",
    L"CommonProgramFiles", L"CommonProgramFiles(x86)", L"CommonProgramW6432",
    L"COMPUTERNAME"};

}  // namespace

// Case is ignored, as Windows does for variable names, so %systemroot% matches too.
bool IsSameForEveryAccount(const std::wstring& variable) {
  for (const wchar_t* name : kMachineVariables)
    if (CompareStringOrdinal(variable.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL) return true;
  return false;
}

ServicePath ResolveAsService(const std::wstring& stored) {
  ServicePath resolved{stored, {}, {}};
  std::wstring path;
  size_t at = 0;
  while (at < stored.size()) {
    const size_t open = stored.find(L'%', at);
    // Covers a text without '%' as well as a single '%' that nothing closes; both are copied
    // unchanged.
    const size_t close = open == std::wstring::npos ? open : stored.find(L'%', open + 1);
    if (close == std::wstring::npos) {  // no reference left: the rest as it is
      path += stored.substr(at);
      break;
    }
    path += stored.substr(at, open - at);
    const std::wstring name = stored.substr(open + 1, close - open - 1);
    // In "%%windir%" the first pass adds '%' and goes on at index 1, where the second '%' opens
    // %windir%.
    if (name.empty()) {  // "%%" is no reference: one '%', and the second may open one
      path += L'%';
      at = close;
      continue;
    }
    const std::wstring reference = Text("%%1%", name);  // %NAME%
    const std::wstring value = IsSameForEveryAccount(name) ? config::ExpandEnvVars(reference) : L"";
    // A value equal to its reference was not replaced, so the variable is not set here. path is
    // filled in only after the whole text is done, so no half-expanded path is returned.
    if (value.empty() || value == reference) {
      resolved.unresolved = reference;
      return resolved;
    }
    // The value is appended after its own expansion and not scanned again, so a '%' inside it
    // opens no reference.
    path += value;
    at = close + 1;
  }
  resolved.path = path;
  return resolved;
}

std::optional<std::wstring> StoredText(const std::wstring& service,
                                       const config::OptionalValue& value) {
  try {
    const platform::UniqueRegistryKey key = config::OpenParametersKey(service);
    if (!key) return std::nullopt;
    DWORD type = 0, size = 0;
    // Without a buffer the call reports only the type and size, which the read below needs.
    if (platform::Os().RegQueryValueExW(key.Get(), value.Name, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    std::wstring text;
    // Numbers, other types and empty text count as not set. A caller cannot tell these from a
    // missing key or a failed read.
    if (config::ReadValueText(key.Get(), value.Name, size, type, text) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || text.empty())
      return std::nullopt;
    return text;
  } catch (const platform::EOSError&) {
    return std::nullopt;
  }
}

}  // namespace ctl
