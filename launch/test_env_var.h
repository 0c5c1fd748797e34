// For launch tests: an environment variable of the test process, set for one scope and then
// put back as it was. Children started meanwhile inherit it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace launch_test {

class ScopedEnvVar {
 public:
  ScopedEnvVar(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    const DWORD size = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (size > 0) {
      std::wstring old(size, L'\0');
      old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), size));
      previous_ = old;
    }
    SetEnvironmentVariableW(name_.c_str(), value.c_str());
  }
  ~ScopedEnvVar() {
    SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

}  // namespace launch_test
