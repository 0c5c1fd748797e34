// For vexKeplowctl tests: services made in the test prefix's real SCM under a name no other test
// uses, and removed again through the tool when the test ends.
#pragma once

#include <windows.h>

#include <string>

#include "ctl/tool.h"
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

// Starts the service through the tool, as a test's preparation: a start that meets Wine's rare
// refused child start is made again. The tool's code of the last start.
inline int StartForTest(const std::wstring& name, testing_support::AdminDouble& admin) {
  int code = 0;
  for (int start = 0; start < testing_support::kStartsAgainstWinesRareFault; ++start) {
    const size_t errors_before = admin.Err().size();
    code = ctl::RunTool({L"start", name});
    if (code == 0 ||
        !testing_support::EndsWithWinesRareStartFailure(admin.Err().substr(errors_before)))
      break;
  }
  return code;
}

}  // namespace ctl_test
