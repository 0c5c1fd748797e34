// Whether a key of the real registry is there, for tests that check what a command left behind.
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

// HKLM\<path> exists and can be opened for reading.
inline bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  ::RegCloseKey(key);
  return true;
}

}  // namespace testing_support
