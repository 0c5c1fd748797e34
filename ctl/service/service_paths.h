// A path value of a service's Parameters key as the service's host will open it, resolved by this
// tool. The host expands %VARIABLES% in its own environment, which the service's account gives
// it; this tool runs as another account, so only the variables that Windows sets alike for every
// account are expanded here. Any other one (TEMP, TMP, USERPROFILE, APPDATA, LOCALAPPDATA,
// USERNAME, a variable set for one user) may hold another value for the service, and the path
// is then said to be unresolved rather than guessed from this tool's own environment.
#pragma once

#include <optional>
#include <string>

#include "config/optional_values.h"

namespace ctl {

struct ServicePath {
  std::wstring stored;      // as stored in the value
  std::wstring path;        // resolved; "" when unresolved is set
  std::wstring unresolved;  // the first variable that stops it, as written ("%TEMP%")
};

// SystemRoot, windir, SystemDrive, ProgramData, ALLUSERSPROFILE, PUBLIC, ProgramFiles,
// ProgramFiles(x86), ProgramW6432, CommonProgramFiles, CommonProgramFiles(x86),
// CommonProgramW6432 and COMPUTERNAME, in any case.
bool IsSameForEveryAccount(const std::wstring& variable);

// Expands the text as ExpandEnvironmentStringsW does (a '%' without a partner stays as it is),
// but only for the variables above; the first other reference makes it unresolved.
ServicePath ResolveAsService(const std::wstring& stored);

// A text value of the service's Parameters key as stored, not expanded; none when it is absent,
// not a text, empty or the key cannot be read.
std::optional<std::wstring> StoredText(const std::wstring& service,
                                       const config::OptionalValue& value);

}  // namespace ctl
