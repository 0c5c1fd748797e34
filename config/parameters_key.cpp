/*
 * Opens a service's Parameters key, reads the raw data of its text and string-list values, and
 * reports a configuration that cannot be used. A missing key comes back as an empty handle, while
 * other refusals end in FailConfiguration, which throws. The two readers expect the byte size from
 * an earlier query and return the registry's status for the caller to judge; their output strings
 * change only on success.
 */
#include "config/parameters_key.h"

#include <algorithm>
#include <utility>

#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace config {

std::wstring ParametersKeyPath(const std::wstring& ServiceName) {
  return L"SYSTEM\\CurrentControlSet\\Services\\" + ServiceName + L"\\Parameters";
}

bool IsNotFound(LSTATUS status) {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

platform::UniqueRegistryKey OpenParametersKey(const std::wstring& ServiceName) {
  platform::UniqueRegistryKey key;
  const std::wstring path = ParametersKeyPath(ServiceName);
  const LSTATUS status =
      platform::Os().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Receive());
  if (status == ERROR_SUCCESS) return key;
  key.Release();  // nothing was opened, whatever the call left in the handle
  if (IsNotFound(status)) return key;
  FailConfiguration(L"cannot read HKLM\\" + path, static_cast<DWORD>(status));
}

LSTATUS ReadValueText(HKEY key, const wchar_t* name, DWORD size, DWORD& type, std::wstring& text) {
  // The size is in bytes, so adding 1 rounds an odd one up: 5 bytes give 3 units, room for the 5
  // bytes the call may write.
  std::wstring data((size + 1) / sizeof(wchar_t), L'\0');
  DWORD read = size;
  const LSTATUS status = platform::Os().RegQueryValueExW(
      key, name, &type, reinterpret_cast<BYTE*>(data.data()), &read);
  if (status != ERROR_SUCCESS) return status;
  // Whole units of what was read; an odd last byte is dropped.
  data.resize(std::min(read, size) / sizeof(wchar_t));
  // Without a NUL, find gives npos, the largest size_t, and the minimum keeps the whole text.
  data.resize(std::min(data.size(), data.find(L'\0')));
  text = std::move(data);
  return ERROR_SUCCESS;
}

LSTATUS ReadValueStrings(HKEY key, const wchar_t* name, DWORD size,
                         std::vector<std::wstring>& strings) {
  DWORD type = 0;
  std::wstring whole((size + 1) / sizeof(wchar_t), L'\0');
  DWORD read = size;
  const LSTATUS status = platform::Os().RegQueryValueExW(
      key, name, &type, reinterpret_cast<BYTE*>(whole.data()), &read);
  if (status != ERROR_SUCCESS) return status;
  whole.resize(std::min(read, size) / sizeof(wchar_t));
  std::vector<std::wstring> found;
  size_t start = 0;
  while (start < whole.size()) {
    // An unterminated last string ends with the data: "a\0b" yields "a" and "b", then start
    // becomes 4, past the 3 units, and the loop stops.
    const size_t end = std::min(whole.find(L'\0', start), whole.size());
    if (end == start) break;  // the empty string that ends the list
    found.push_back(whole.substr(start, end - start));
    start = end + 1;
  }
  strings = std::move(found);
  return ERROR_SUCCESS;
}

void FailConfiguration(const std::wstring& what, DWORD code) {
  try {
    const std::wstring text = L"vexKeplow: " + what + L": " + platform::SystemErrorText(code) +
                              L" (" + platform::DecimalText(code) + L")";
    platform::Os().OutputDebugStringW(text.c_str());
  } catch (const std::bad_alloc&) {
    // The message is a courtesy; the exit code still tells the cause.
  }
  throw EConfigurationError(code, what);
}

}  // namespace config
