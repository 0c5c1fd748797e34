// For vexKeplowctl tests: services made in the test prefix's real SCM under a name no other test
// uses, and removed again through the tool when the test ends.
#pragma once

#include <windows.h>

#include <string>

#include "ctl/verbs/verbs.h"
#include "platform/admin_api.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

namespace ctl_test {

inline bool ServiceExists(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

// A service name for the test; removed (through the real tool) when the test ends.
class Named {
 public:
  explicit Named(const wchar_t* stem) : name(testing_support::UniqueName(stem)) {}
  ~Named() {
    testing_support::AdminDouble quiet;
    platform::ScopedAdminApi scoped(quiet);
    if (ServiceExists(name)) ctl::RunTool({L"remove", name});
  }
  Named(const Named&) = delete;
  Named& operator=(const Named&) = delete;
  std::wstring name;
};

}  // namespace ctl_test
