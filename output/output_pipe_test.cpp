/*
 * Checks the name and access list that MakeOutputPipe gives its pipes. PipeRecorder stands in for
 * the Windows API while the scope lives, notes both arguments of each creation and passes the call
 * on, so the test can make two pipes and then examine the records.
 */
#include "output/output_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/object_security.h"
#include "testing/acl_entries.h"
#include "testing/os_double.h"

namespace {

// Records the name and the security of each pipe made.
class PipeRecorder : public testing_support::OsDouble {
 public:
  HANDLE CreateNamedPipeW(const wchar_t* name, DWORD open_mode, DWORD pipe_mode,
                          DWORD max_instances, DWORD out_size, DWORD in_size, DWORD timeout,
                          SECURITY_ATTRIBUTES* attributes) override {
    names.push_back(name);
    // Null attributes add nothing to dacls, so the loop over dacls could not notice them; the
    // failure is raised here instead.
    if (attributes == nullptr) ADD_FAILURE() << "the default descriptor: everyone may read";
    else dacls.push_back(testing_support::DaclEntries(*attributes));
    return OsDouble::CreateNamedPipeW(name, open_mode, pipe_mode, max_instances, out_size,
                                      in_size, timeout, attributes);
  }
  std::vector<std::wstring> names;
  std::vector<std::vector<testing_support::AceEntry>> dacls;
};

// A local user who could guess the name, or open the pipe, could take the one instance before
// the host's own open and fail the start.
TEST(OutputPipeTest, PipesHaveUnpredictableNamesAndAdmitOnlyTheHostsAccount) {
  PipeRecorder os;
  platform::ScopedWinApi scope(os);
  output::TOutputPipe first = output::MakeOutputPipe(), second = output::MakeOutputPipe();
  EXPECT_TRUE(first.ReadEnd && first.WriteEnd && second.ReadEnd && second.WriteEnd);
  // Fatal, because names[0] and names[1] are indexed below.
  ASSERT_EQ(os.names.size(), 2u);
  const std::wstring prefix = L"\\\\.\\pipe\\vexKeplow-output-";
  for (const auto& name : os.names) {
    // Searching backwards from position 0 matches only at the start, which substr below relies on.
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    const std::wstring random = name.substr(prefix.size());
    // 16 random bytes at two hex digits each.
    EXPECT_EQ(random.size(), 32u) << name;
    EXPECT_EQ(random.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << name;
  }
  EXPECT_NE(os.names[0], os.names[1]);
  // Whole lists are compared, so an additional entry fails as surely as a wrong one.
  const std::vector<testing_support::AceEntry> only_the_host = {
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, platform::ProcessUserSid()}};
  for (const auto& dacl : os.dacls) EXPECT_EQ(dacl, only_the_host);
}

}  // namespace
