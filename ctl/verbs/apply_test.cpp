// apply's failures part-way, which Wine cannot produce: through the administration seam, against
// the real SCM and registry, with one registry write refused.
#include <gtest/gtest.h>

#include <cstring>

#include "ctl/cli/output.h"
#include "ctl/verbs/test_named_service.h"
#include "ctl/verbs/verbs.h"
#include "launch/parameters_key.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

namespace ctl {
namespace {

using ctl_test::Named;
using ctl_test::ServiceExists;

// Refuses to write the program's environment, the last thing set writes.
class EnvironmentRefused : public testing_support::AdminDouble {
 public:
  LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD type, const BYTE* data,
                         DWORD size) override {
    if (std::wstring_view(name) == L"ProgramEnvironment") return ERROR_ACCESS_DENIED;
    return AdminDouble::RegSetValueExW(key, name, type, data, size);
  }
};

std::wstring Stored(const std::wstring& service, const wchar_t* value) {
  wchar_t data[512] = {};
  DWORD size = sizeof data - sizeof(wchar_t), type = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, launch::ParametersKeyPath(service).c_str(), value,
                   RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) != ERROR_SUCCESS)
    return L"(none)";
  DWORD number = 0;
  memcpy(&number, data, sizeof number);
  return type == REG_DWORD ? std::to_wstring(number) : std::wstring(data);
}

std::wstring DisplayName(const std::wstring& service) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE opened = OpenServiceW(manager, service.c_str(), SERVICE_QUERY_CONFIG);
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  const bool read = QueryServiceConfigW(opened, config, static_cast<DWORD>(buffer.size()), &needed);
  CloseServiceHandle(opened);
  CloseServiceHandle(manager);
  return read ? config->lpDisplayName : L"(unread)";
}

std::wstring Escaped(const std::wstring& path) {
  std::wstring out;
  for (wchar_t unit : path) out += unit == L'\\' ? L"\\\\" : std::wstring(1, unit);
  return out;
}

TEST(CtlApply, AServiceThatFailsPartWayIsPutBackAndTheOutputNamesWhatWasApplied) {
  Named created(L"ctl-apply"), changed(L"ctl-apply");
  const std::wstring child = testing_support::TestChildPath();
  {
    testing_support::AdminDouble quiet;
    platform::ScopedAdminApi scoped(quiet);
    ASSERT_EQ(RunTool({L"install", changed.name, L"--start", L"demand", L"--display-name", L"Old",
                       L"--stop-timeout", L"5000", L"--output-file", L"C:\\windows\\temp\\a.txt",
                       L"--", child}),
              0)
        << quiet.Err();
  }
  const std::wstring document =
      L"{\"services\": [{\"name\": \"" + created.name + L"\", \"startType\": \"demand\", " +
      L"\"program\": \"" + Escaped(child) + L"\"},\n{\"name\": \"" + changed.name +
      L"\", \"displayName\": \"New\", \"stopTimeout\": 15000, \"environment\": [\"X=1\"]}]}";
  const std::wstring path = testing_support::UniqueTempPath(L"apply-doc");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  const std::string bytes = ToUtf8(document);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);

  EnvironmentRefused admin;
  platform::ScopedAdminApi scoped(admin);
  EXPECT_EQ(RunTool({L"apply", path}), ERROR_ACCESS_DENIED);
  DeleteFileW(path.c_str());
  const std::wstring err = admin.Err();
  EXPECT_NE(err.find(changed.name + L": cannot write ProgramEnvironment"), std::wstring::npos)
      << err;
  EXPECT_NE(err.find(L"its changes were undone (applied before it: " + created.name + L")"),
            std::wstring::npos)
      << err;
  EXPECT_NE(admin.Out().find(created.name + L": created"), std::wstring::npos) << admin.Out();
  // The service before it stays applied; the failed one is as it was.
  EXPECT_TRUE(ServiceExists(created.name));
  EXPECT_EQ(DisplayName(changed.name), L"Old");
  EXPECT_EQ(Stored(changed.name, L"StopTimeout"), L"5000");
  EXPECT_EQ(Stored(changed.name, L"OutputFile"), L"C:\\windows\\temp\\a.txt");
  EXPECT_EQ(Stored(changed.name, L"ProgramEnvironment"), L"(none)");
}

}  // namespace
}  // namespace ctl
