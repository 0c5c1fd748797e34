// apply's failures part-way, which Wine cannot produce: through the administration seam, against
// the real SCM and registry, with one registry write refused.
#include <gtest/gtest.h>

#include <cstring>

#include "ctl/cli/output.h"
#include "ctl/verbs/test_named_service.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "config/parameters_key.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

namespace ctl {
namespace {

using ctl_test::Named;
using ctl_test::ServiceExists;

// Refuses to write the program's environment, the last thing set writes.
class EnvironmentRefused : public testing_support::AdminDouble {
 public:
  // Every other value goes on to AdminDouble, so set gets as far as the environment and leaves a
  // half-changed service for apply to put back. The view compares the name's characters, not its
  // pointer.
  LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD type, const BYTE* data,
                         DWORD size) override {
    if (std::wstring_view(name) == L"ProgramEnvironment") return ERROR_ACCESS_DENIED;
    return AdminDouble::RegSetValueExW(key, name, type, data, size);
  }
};

// Reads one value of the service's Parameters key as text, so that numbers and strings are
// compared alike: a DWORD 5000 gives "5000". Any failed read gives "(none)", an absent value among
// them; an expandable string comes back with its variables unexpanded.
std::wstring Stored(const std::wstring& service, const wchar_t* value) {
  wchar_t data[512] = {};
  DWORD size = sizeof data - sizeof(wchar_t), type = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service).c_str(), value,
                   RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) != ERROR_SUCCESS)
    return L"(none)";
  DWORD number = 0;
  // Copied for every type but used only for a DWORD; a string's first four bytes land here too and
  // are ignored.
  memcpy(&number, data, sizeof number);
  return type == REG_DWORD ? std::to_wstring(number) : std::wstring(data);
}

// Asks the SCM directly, not through the scoped double, so the tests see what the system really
// holds. A failed query gives "(unread)", which matches no expected name.
std::wstring DisplayName(const std::wstring& service) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE opened = OpenServiceW(manager, service.c_str(), SERVICE_QUERY_CONFIG);
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  const bool read = QueryServiceConfigW(opened, config, static_cast<DWORD>(buffer.size()), &needed);
  CloseServiceHandle(opened);
  CloseServiceHandle(manager);
  // lpDisplayName points into the buffer, so the text has to be copied into the returned string
  // before the buffer goes.
  return read ? config->lpDisplayName : L"(unread)";
}

// Doubles each backslash, as a JSON string needs: C:\a becomes C:\\a. Nothing else is escaped,
// which is enough for a path, since Windows allows no quotes in one.
std::wstring Escaped(const std::wstring& path) {
  std::wstring out;
  for (wchar_t unit : path) out += unit == L'\\' ? L"\\\\" : std::wstring(1, unit);
  return out;
}

// The document's bytes in a temporary file, deleted with it.
struct DocumentFile {
  explicit DocumentFile(const std::string& bytes)
      : path(testing_support::UniqueTempPath(L"apply-doc")) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Closed before the tool runs: the handle shares nothing, so apply could not open the file
    // while it is held.
    CloseHandle(file);
  }
  ~DocumentFile() { DeleteFileW(path.c_str()); }
  std::wstring path;
};

// Puts the byte order mark FF FE before the units as they lie in memory, the form DocumentText
// recognises and converts.
std::string Utf16(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  return bytes;
}

// A program given without its arguments keeps them; the review shows each value on its line,
// its line ends and control characters escaped.
TEST(CtlApply, AProgramAloneKeepsItsArgumentsAndTheReviewCannotBeForged) {
  Named service(L"ctl-apply");
  const std::wstring child = testing_support::TestChildPath();
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--display-name", L"Old",
                     L"--", child, L"--port", L"80"}),
            0)
      << admin.Err();
  const std::wstring application = Stored(service.name, L"Application");
  // The JSON escapes give the name a real line end, then text that looks like apply's own
  // "unchanged" line, then an escape sequence that moves a terminal's cursor up. Printed raw, it
  // would pass for a second line of the report.
  const DocumentFile document(ToUtf8(
      L"{\"services\": [{\"name\": \"" + service.name + L"\", \"program\": \"" + Escaped(child) +
      L"\", \"displayName\": \"New\\r\\n" + service.name + L": unchanged\\u001b[1A\"}]}"));
  // With --what-if the plan is printed but nothing is written, so the apply further down still
  // finds the same change to make.
  ASSERT_EQ(RunTool({L"apply", document.path, L"--what-if"}), 0) << admin.Err();
  const std::wstring review = admin.Out();
  EXPECT_EQ(review.find(L"arguments"), std::wstring::npos) << review;
  EXPECT_NE(review.find(L"displayName Old -> New\\r\\n" + service.name +
                        L": unchanged\\u001B[1A"),
            std::wstring::npos)
      << review;
  EXPECT_EQ(review.find(L"\n" + service.name + L": unchanged"), std::wstring::npos) << review;
  ASSERT_EQ(RunTool({L"apply", document.path}), 0) << admin.Err();
  // The document names the program without --port 80; the stored command line must come through
  // the apply unchanged.
  EXPECT_EQ(Stored(service.name, L"Application"), application);
  // Five characters are "New" and the two of the line end: the escaping belongs to the report
  // only, and the service gets the name as the document gave it.
  EXPECT_EQ(DisplayName(service.name).substr(0, 5), L"New\r\n");
}

// A UTF-16 document is held to what a UTF-8 one is: whole units, whole surrogate pairs.
TEST(CtlApply, AUtf16DocumentThatIsNotWholeIsRefused) {
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  const struct {
    std::string bytes;
    const wchar_t* expected;
  } cases[] = {
      {Utf16(L"{\"services\": []}") + "x", L"UTF-16 text of an odd number of bytes"},
      {Utf16(L"{\"services\": [\n{\"name\": \"A" + std::wstring(1, wchar_t(0xD800)) + L"\"}]}"),
       L"UTF-16 text with half a surrogate pair at line 2"},
      {Utf16(L"{\"services\": [{\"name\": \"A" +
             std::wstring({wchar_t(0xDC00), wchar_t(0xD800)}) + L"\"}]}"),
       L"UTF-16 text with half a surrogate pair at line 1"},
  };
  for (const auto& c : cases) {
    const DocumentFile document(c.bytes);
    EXPECT_EQ(RunTool({L"apply", document.path}), ERROR_INVALID_DATA);
    EXPECT_NE(admin.Err().find(c.expected), std::wstring::npos) << admin.Err();
  }
  // The same kind of document left whole is accepted, which shows that the refusals above come
  // from the damage and not from UTF-16 itself. An empty list of services is valid and changes
  // nothing.
  const DocumentFile whole(Utf16(L"{\"services\": []}"));
  EXPECT_EQ(RunTool({L"apply", whole.path}), 0) << admin.Err();
}

TEST(CtlApply, AServiceThatFailsPartWayIsPutBackAndTheOutputNamesWhatWasApplied) {
  Named created(L"ctl-apply"), changed(L"ctl-apply");
  const std::wstring child = testing_support::TestChildPath();
  {
    testing_support::AdminDouble quiet;
    platform::ScopedAdminApi scoped(quiet);
    // Installed through an ordinary double of its own, so the refusal below meets only apply, and
    // this output stays out of what is checked later.
    ASSERT_EQ(RunTool({L"install", changed.name, L"--start", L"demand", L"--display-name", L"Old",
                       L"--stop-timeout", L"5000", L"--output-file", L"C:\\windows\\temp\\a.txt",
                       L"--", child}),
              0)
        << quiet.Err();
  }
  // Services are applied in the document's order, so the new one is finished when the existing one
  // fails. The environment entry brings on the refused write; the display name and the timeout
  // give the undo something to put back.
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
  // The refused write's own error code comes through: Apply throws a new Failure with a longer
  // text but the same code, and RunTool returns it.
  EXPECT_EQ(RunTool({L"apply", path}), ERROR_ACCESS_DENIED);
  DeleteFileW(path.c_str());
  const std::wstring err = admin.Err();
  EXPECT_NE(err.find(changed.name + L": cannot write ProgramEnvironment"), std::wstring::npos)
      << err;
  EXPECT_NE(err.find(L"its changes were undone (applied before it: " + created.name + L")"),
            std::wstring::npos)
      << err;
  // Apply prints this line before it runs the install, so the line alone does not prove that the
  // service exists; the SCM is asked as well.
  EXPECT_NE(admin.Out().find(created.name + L": created"), std::wstring::npos) << admin.Out();
  // The service before it stays applied; the failed one is as it was.
  EXPECT_TRUE(ServiceExists(created.name));
  // The name and the timeout, 15000 in the document, must be back at their old values. The output
  // file was not in the document, so neither the change nor the undo may disturb it, and no
  // environment may be left behind.
  EXPECT_EQ(DisplayName(changed.name), L"Old");
  EXPECT_EQ(Stored(changed.name, L"StopTimeout"), L"5000");
  EXPECT_EQ(Stored(changed.name, L"OutputFile"), L"C:\\windows\\temp\\a.txt");
  EXPECT_EQ(Stored(changed.name, L"ProgramEnvironment"), L"(none)");
}

}  // namespace
}  // namespace ctl
