// The program's environment under the SCM: the ProgramEnvironment value applied to the host's
// own environment, as the test child lists it from inside the service.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/child_service.h"
#include "e2e/test_service.h"
#include "testing/child_script.h"

namespace {

using e2e::ChildService;

struct Variable {
  std::wstring name, value;
};

// Ordinal and without regard to case, as Windows itself treats variable names; -1 takes each
// string up to its null.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The environment a test child saw inside a service, in its block's order.
class ListedEnvironment {
 public:
  explicit ListedEnvironment(const std::wstring& path) {
    for (const auto& line : testing_support::ReadLines(path)) {
      // The search skips the first character because Windows keeps entries whose name begins with
      // '=': "=C:=C:\dir" splits into "=C:" and "C:\dir", not into an empty name and the rest.
      const size_t equals = line.find(L'=', 1);
      variables.push_back({line.substr(0, equals), line.substr(equals + 1)});
    }
  }
  // Every variable of that name, without regard to case.
  std::vector<Variable> Named(const std::wstring& name) const {
    std::vector<Variable> found;
    for (const auto& v : variables)
      if (SameName(v.name, name)) found.push_back(v);
    return found;
  }
  std::wstring Value(const std::wstring& name) const {
    // A value is given back only when the name occurs exactly once. Otherwise the text tells the
    // count, for example "<0 of them>", so a comparison fails with the reason in its message.
    const auto found = Named(name);
    return found.size() == 1 ? found[0].value : L"<" + std::to_wstring(found.size()) + L" of them>";
  }
  std::vector<Variable> variables;
};

// Builds the REG_MULTI_SZ form: each entry closed by a null and the list by one more. {"A=1"}
// becomes A=1 and two nulls, 5 characters; an empty list becomes a single null.
std::wstring MultiString(const std::vector<std::wstring>& entries) {
  std::wstring data;
  for (const auto& entry : entries) data += entry + L'\0';
  return data + L'\0';
}

// A service whose child lists its environment; entries: ProgramEnvironment (none: no value).
struct EnvironmentService {
  // A null pointer leaves the registry value unwritten, while an empty list writes a value holding
  // no entries; the second test depends on that difference.
  explicit EnvironmentService(const std::vector<std::wstring>* entries)
      : child(L"env"), listing(testing_support::UniqueTempPath(L"env-listing")) {
    child.service->SetApplication(
        child.ChildCommandLine(L"--windows 1 --environment \"" + listing + L"\""));
    if (entries) {
      const std::wstring data = MultiString(*entries);
      // The registry wants the size in bytes, with the closing nulls counted, hence the whole
      // string's size times the character size.
      child.service->SetValueData(L"ProgramEnvironment", REG_MULTI_SZ, data.data(),
                                  static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
  }
  ~EnvironmentService() { DeleteFileW(listing.c_str()); }

  ListedEnvironment Run() {
    // EXPECT and not ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(child.service->Start()) << child.service->StartError();
    child.AwaitChild();
    // The listing is read while the service still runs and is copied into memory, so the result
    // outlives both the service and the file that the destructor deletes.
    ListedEnvironment seen(listing);
    EXPECT_EQ(child.service->Control(SERVICE_CONTROL_STOP), 0u);
    EXPECT_EQ(child.service->WaitForHostExit(), 0u);
    return seen;
  }

  ChildService child;
  std::wstring listing;
};

TEST(EnvironmentE2E, TheProgramSeesTheHostsEnvironmentWithTheEntriesApplied) {
  // This run without the value is the baseline that the second run is compared with.
  const ListedEnvironment host = EnvironmentService(nullptr).Run();
  // These preconditions give the later checks their meaning: finding no PATHEXT proves a removal
  // only if the host had one to begin with.
  ASSERT_FALSE(host.Named(L"PATH").empty()) << "no PATH to extend";
  ASSERT_FALSE(host.Named(L"TEMP").empty()) << "no TEMP to replace";
  ASSERT_FALSE(host.Named(L"PATHEXT").empty()) << "no PATHEXT to remove";
  ASSERT_TRUE(host.Named(L"VEXKEPLOW_SET").empty());

  // One entry for each rule: a new variable with quotes and non-ASCII text, a replacement under
  // another case, a removal by an empty value, an extension of the host's own value, a reference
  // to an earlier entry beside an unknown one that stays as written, and two names differing only
  // in case, where the later wins.
  const std::vector<std::wstring> entries = {
      L"VEXKEPLOW_SET=set \"value\" \u00e9\u4e2d",
      L"temp=C:\\replaced",
      L"PathExt=",
      L"PATH=%PATH%;C:\\tools",
      L"VEXKEPLOW_LATER=%VEXKEPLOW_SET%/later %VEXKEPLOW_UNKNOWN%",
      L"VexKeplow_Case=1",
      L"VEXKEPLOW_CASE=2",
  };
  const ListedEnvironment seen = EnvironmentService(&entries).Run();
  EXPECT_EQ(seen.Value(L"VEXKEPLOW_SET"), L"set \"value\" \u00e9\u4e2d");
  EXPECT_EQ(seen.Value(L"TEMP"), L"C:\\replaced");
  EXPECT_TRUE(seen.Named(L"PATHEXT").empty()) << "not removed";
  EXPECT_EQ(seen.Value(L"PATH"), host.Value(L"PATH") + L";C:\\tools");
  EXPECT_EQ(seen.Value(L"VEXKEPLOW_LATER"),
            L"set \"value\" \u00e9\u4e2d/later %VEXKEPLOW_UNKNOWN%");
  ASSERT_EQ(seen.Named(L"VEXKEPLOW_CASE").size(), 1u) << "names differing in case are one";
  EXPECT_EQ(seen.Named(L"VEXKEPLOW_CASE")[0].value, L"2");

  // Everything else exactly as the host has it, and nothing more.
  const wchar_t* touched[] = {L"VEXKEPLOW_SET", L"TEMP",           L"PATHEXT",
                              L"PATH",          L"VEXKEPLOW_LATER", L"VEXKEPLOW_CASE"};
  auto is_touched = [&](const std::wstring& name) {
    return std::any_of(std::begin(touched), std::end(touched),
                       [&](const wchar_t* t) { return SameName(name, t); });
  };
  // Compared in both directions: this loop finds host variables lost or changed, the next one
  // finds variables that were added.
  for (const auto& v : host.variables) {
    if (!is_touched(v.name)) {
      EXPECT_EQ(seen.Value(v.name), v.value) << v.name;
    }
  }
  for (const auto& v : seen.variables)
    EXPECT_TRUE(is_touched(v.name) || !host.Named(v.name).empty()) << "added: " << v.name;
  // The order of the block is the unit tests' to check: Wine moves its own variables (WINE*,
  // SystemRoot, SystemDrive) to the end of every process's block.
}

TEST(EnvironmentE2E, WithoutTheValueTheProgramInheritsTheHostsEnvironmentUnchanged) {
  // An empty list is no value either: both children see the same environment.
  const std::vector<std::wstring> none;
  const ListedEnvironment without = EnvironmentService(nullptr).Run();
  const ListedEnvironment empty = EnvironmentService(&none).Run();
  ASSERT_FALSE(without.variables.empty());
  ASSERT_EQ(without.variables.size(), empty.variables.size());
  // Compared by position, so a change of order fails too; the size check above keeps the index
  // within both lists.
  for (size_t i = 0; i < without.variables.size(); ++i) {
    EXPECT_EQ(without.variables[i].name, empty.variables[i].name);
    EXPECT_EQ(without.variables[i].value, empty.variables[i].value);
  }
}

TEST(EnvironmentE2E, BadEntriesFailTheStartAndTheProgramNeverStarts) {
  struct Case {
    const char* what;
    std::vector<std::wstring> entries;
  } cases[] = {
      {"no '='", {L"GOOD=1", L"NOEQUALS"}},
      {"an empty name", {L"=value"}},
      {"a variable longer than Windows takes", {L"BIG=" + std::wstring(40000, L'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvironmentService s(&c.entries);
    // The start request itself succeeds because the host process does come up; the refusal shows
    // in the host's exit code.
    ASSERT_TRUE(s.child.service->Start());
    EXPECT_EQ(s.child.service->WaitForHostExit(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(testing_support::ReadFileBytes(s.child.report)) << "the program started";
  }
  // The text would be a valid entry, so here it is the value's type that is refused, with an error
  // code of its own.
  ChildService s(L"envType");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  s.service->SetText(L"ProgramEnvironment", L"A=1");
  ASSERT_TRUE(s.service->Start());
  EXPECT_EQ(s.service->WaitForHostExit(), static_cast<DWORD>(ERROR_DATATYPE_MISMATCH));
  EXPECT_FALSE(testing_support::ReadFileBytes(s.report)) << "the program started";
}

}  // namespace
