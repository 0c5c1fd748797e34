// A test service's Parameters key in the real registry, holding the values a test gives it,
// removed with the whole service key when the test is done.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

#include "config/parameters_key.h"

namespace testing_support {

class ScopedParameters {
 public:
  explicit ScopedParameters(std::wstring service) : service_(std::move(service)) {}
  ~ScopedParameters() { DeleteKey(); }
  ScopedParameters(const ScopedParameters&) = delete;
  ScopedParameters& operator=(const ScopedParameters&) = delete;

  void SetNumber(const wchar_t* name, DWORD number) {
    Set(name, REG_DWORD, &number, sizeof number);
  }
  void SetText(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    Set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // Any type and data, as stored: a test of what the host makes of odd data writes it here.
  void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    EXPECT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service_).c_str(),
                                name, type, data, size),
              ERROR_SUCCESS);
  }
  void Remove(const wchar_t* name) {
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service_).c_str(), name);
  }
  // The whole service key goes; values set afterwards make it anew.
  void DeleteKey() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                     (L"SYSTEM\\CurrentControlSet\\Services\\" + service_).c_str());
  }

 private:
  std::wstring service_;
};

}  // namespace testing_support
