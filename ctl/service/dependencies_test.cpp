// Dependencies as show lists them and start names them, through the administration seam: Wine
// stores dependencies but its QueryServiceConfigW returns none and its StartServiceW never
// fails for one, so the double answers as Windows would, and refuses what Windows refuses to a
// handle without the right.
#include "ctl/service/dependencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ctl/cli/output.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"
#include "testing/json_reader.h"

namespace ctl {
namespace {

// Passes calls on to the real API but remembers the name and access rights of each open handle, so
// that later calls can be refused or altered for one service. Rights are tested before the real
// call, so a tool that opens a handle with too few of them fails here.
class DependenciesAdmin : public testing_support::AdminDouble {
 public:
  std::wstring service;       // the one whose configuration gets dependencies
  std::wstring dependencies;  // its list, each name with its NUL, then one more NUL
  DWORD start_error = 0;      // StartServiceW's answer for it; 0: the real call

  SC_HANDLE OpenServiceW(SC_HANDLE manager, const wchar_t* name, DWORD access) override {
    SC_HANDLE handle = RealAdminApi::OpenServiceW(manager, name, access);
    // A failed open is not recorded, so a null handle is never found in the map.
    if (handle) handles[handle] = {name, access};
    return handle;
  }
  BOOL CloseServiceHandle(SC_HANDLE handle) override {
    // Forgotten before it is closed, since Windows may hand out the same handle value again for
    // another service.
    handles.erase(handle);
    return RealAdminApi::CloseServiceHandle(handle);
  }
  BOOL QueryServiceConfigW(SC_HANDLE handle, QUERY_SERVICE_CONFIGW* config, DWORD size,
                           DWORD* needed) override {
    if (!Allowed(handle, SERVICE_QUERY_CONFIG)) return FALSE;
    // A call that only asks for the needed size fails in the real API and returns here, with its
    // error and size untouched.
    if (!RealAdminApi::QueryServiceConfigW(handle, config, size, needed)) return FALSE;
    // The pointer leads into this object's own string and not into the caller's buffer, so the
    // string must stay unchanged while the configuration is in use.
    if (Names(handle) == service) config->lpDependencies = dependencies.data();
    return TRUE;
  }
  BOOL QueryServiceStatusEx(SC_HANDLE handle, SC_STATUS_TYPE level, BYTE* buffer, DWORD size,
                            DWORD* needed) override {
    if (!Allowed(handle, SERVICE_QUERY_STATUS)) return FALSE;
    return RealAdminApi::QueryServiceStatusEx(handle, level, buffer, size, needed);
  }
  BOOL StartServiceW(SC_HANDLE handle, DWORD count, const wchar_t** arguments) override {
    if (!Allowed(handle, SERVICE_START)) return FALSE;
    // Other services, and this one when no error is set, go through the real start.
    if (start_error == 0 || Names(handle) != service)
      return RealAdminApi::StartServiceW(handle, count, arguments);
    SetLastError(start_error);
    return FALSE;
  }

 private:
  struct Opened {
    std::wstring name;
    DWORD access;
  };
  std::map<SC_HANDLE, Opened> handles;
  std::wstring Names(SC_HANDLE handle) const {
    const auto found = handles.find(handle);
    return found == handles.end() ? L"" : found->second.name;
  }
  // All the bits asked for must have been granted at the open: a handle with only
  // SERVICE_QUERY_STATUS is refused SERVICE_START. An unknown handle is refused in the same way.
  bool Allowed(SC_HANDLE handle, DWORD right) {
    const auto found = handles.find(handle);
    if (found != handles.end() && (found->second.access & right) == right) return true;
    // Callers learn the reason from GetLastError, so the refusal has to set it.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
};

// Installed through the tool; removed again when the test ends.
class Installed {
 public:
  // Has a double of its own, so the output of the install does not mix with what the test
  // examines. The scope is declared after the double and therefore ends before it. EXPECT is used
  // because a fatal ASSERT cannot stand in a constructor.
  explicit Installed(const wchar_t* stem) : name(testing_support::UniqueName(stem)) {
    testing_support::AdminDouble quiet;
    platform::ScopedAdminApi scoped(quiet);
    EXPECT_EQ(RunTool({L"install", name, L"--start", L"demand", L"--",
                       testing_support::TestChildPath()}),
              0)
        << quiet.Err();
  }
  // The result is not checked, so a removal that fails does not fail the test.
  ~Installed() {
    testing_support::AdminDouble quiet;
    platform::ScopedAdminApi scoped(quiet);
    RunTool({L"remove", name});
  }
  std::wstring name;
};

// Puts one dependency of each sort in the list, a stopped service, a missing one and a group, and
// checks both the text and the JSON form of show.
TEST(CtlDependencies, ShowListsEachWithItsStateAndWarnsOfAMissingOne) {
  // Declared before the double, so both services are installed before it takes over and removed
  // after it is gone.
  Installed service(L"ctl-deps"), database(L"ctl-deps-db");
  const std::wstring missing = testing_support::UniqueName(L"ctl-deps-none");
  DependenciesAdmin admin;
  admin.service = service.name;
  admin.dependencies = DependencyList({database.name, missing, L"+NetworkProvider"});
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool({L"show", service.name}), 0) << admin.Err();
  const std::wstring text = admin.Out();
  // A service never started reports 1077 as its exit code.
  EXPECT_NE(text.find(L"  Depends on           " + database.name + L": STOPPED"),
            std::wstring::npos)
      << text;
  EXPECT_NE(text.find(L"  Depends on           " + missing + L": does not exist\r\n"),
            std::wstring::npos)
      << text;
  EXPECT_NE(text.find(L"+NetworkProvider: a load-order group"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"WARNING: the dependency " + missing + L" does not exist"),
            std::wstring::npos)
      << text;

  // The double collects output across runs: without this, the text of the first run would stand in
  // front of the JSON.
  admin.out_bytes.clear();
  ASSERT_EQ(RunTool({L"show", service.name, L"--json"}), 0) << admin.Err();
  const auto document = testing_support::ParseJson(admin.out_bytes);
  const auto& listed = document[L"dependencies"];
  ASSERT_EQ(listed.items.size(), 3u);
  EXPECT_EQ(listed[0][L"name"].text, database.name);
  EXPECT_EQ(listed[0][L"state"].text, L"STOPPED");
  EXPECT_TRUE(listed[0][L"exists"].flag);
  EXPECT_EQ(listed[1][L"name"].text, missing);
  EXPECT_FALSE(listed[1][L"exists"].flag);
  // A missing service has no state to give, which the JSON shows as null.
  EXPECT_EQ(listed[1][L"state"].kind, testing_support::JsonNode::Kind::Null);
  EXPECT_EQ(listed[2][L"description"].text, L"a load-order group");
  bool warned = false;
  // The position must be 0: in the JSON the message stands without the WARNING prefix of the text
  // form.
  for (const auto& warning : document[L"warnings"].items)
    warned |= warning.text.find(L"the dependency " + missing + L" does not exist") == 0;
  EXPECT_TRUE(warned);
}

TEST(CtlDependencies, StartRefusedFor1068NamesTheDependencyThatDidNotStart) {
  Installed service(L"ctl-deps-start"), database(L"ctl-deps-db");
  const std::wstring missing = testing_support::UniqueName(L"ctl-deps-none");
  struct Case {
    std::vector<std::wstring> dependencies;
    std::wstring says;
  };
  // In the second case neither dependency is running; the missing one is listed first, so it must
  // be the one named.
  const Case cases[] = {
      {{database.name}, L"the dependency " + database.name + L" did not start: it is STOPPED"},
      {{missing, database.name}, L"the dependency " + missing + L" did not start: it does not exist"},
  };
  for (const Case& c : cases) {
    // A new double for each case keeps the error text of one from satisfying the next.
    DependenciesAdmin admin;
    admin.service = service.name;
    admin.dependencies = DependencyList(c.dependencies);
    admin.start_error = ERROR_SERVICE_DEPENDENCY_FAIL;
    platform::ScopedAdminApi scoped(admin);
    EXPECT_EQ(RunTool({L"start", service.name}), ERROR_SERVICE_DEPENDENCY_FAIL);
    const std::wstring error = admin.Err();
    EXPECT_NE(error.find(c.says), std::wstring::npos) << error;
    EXPECT_NE(error.find(L"(1068)"), std::wstring::npos) << error;
    // A single line break shows that the refusal is reported as one line.
    EXPECT_EQ(std::count(error.begin(), error.end(), L'\n'), 1) << error;
  }
}

TEST(CtlDependencies, TheListEndsWithTwoNulsEvenWhenEmpty) {
  // The length is given because a plain literal would end at its first NUL: A, NUL, B, NUL, NUL
  // make 5.
  EXPECT_EQ(DependencyList({L"A", L"B"}), std::wstring(L"A\0B\0\0", 5));
  EXPECT_EQ(DependencyList({}), std::wstring(L"\0\0", 2));
}

}  // namespace
}  // namespace ctl
