#include "config/configuration.h"

#include <stdexcept>
#include <string>

#include "config/command_line.h"
#include "config/parameters_key.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace config {

namespace {

constexpr wchar_t kValueName[] = L"Application";
constexpr char kValueNameText[] = "Application";  // the same name, for exception messages

std::runtime_error ValueError(const char* what) {
  return std::runtime_error(std::string(what) + " for '" + kValueNameText + "'");
}

// The value's text from its data of Size bytes (as the first query reported): the UTF-16
// units up to the first NUL, or all of them when there is none. Data of fewer than two bytes
// gives the empty text, whatever its type.
std::wstring ApplicationText(HKEY key, DWORD size) {
  if (size < sizeof(wchar_t)) return {};
  DWORD type = 0;
  std::wstring text;
  if (config::ReadValueText(key, kValueName, size, type, text) != ERROR_SUCCESS)
    throw ValueError("Failed to get data");
  if (type != REG_SZ && type != REG_EXPAND_SZ) throw ValueError("Invalid data type");
  // Taken as stored: a REG_EXPAND_SZ value is expanded later, in its path only.
  return text;
}

}  // namespace

void ReadConfiguration(const std::wstring& ServiceName, std::wstring& ApplicationPath,
                       std::wstring& ApplicationParams) {
  const platform::UniqueRegistryKey key = OpenParametersKey(ServiceName);
  if (!key) return;  // no key: the start parameters stand
  DWORD type = 0;
  DWORD size = 0;
  const LSTATUS status =
      platform::Os().RegQueryValueExW(key.Get(), kValueName, &type, nullptr, &size);
  if (IsNotFound(status)) return;  // no value: the start parameters stand
  // Any other refusal is not "no configuration": starting from the start parameters instead
  // would point the administrator at the wrong cause.
  if (status != ERROR_SUCCESS)
    FailConfiguration(
        L"cannot read the value Application of HKLM\\" + ParametersKeyPath(ServiceName),
        static_cast<DWORD>(status));
  const std::wstring text = ApplicationText(key.Get(), size);
  ApplicationPath = SplitCommandLine(text, ApplicationParams);
}

}  // namespace config
