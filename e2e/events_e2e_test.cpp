// Events under Wine's SCM, read from services.exe's standard error (e2e/wine_event_log.h); the
// test skips when that log is not kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/child_service.h"
#include "e2e/wine_event_log.h"
#include "testing/child_script.h"

namespace e2e {
namespace {

// Cuts each character down to one byte, so the text survives only if it is ASCII, as the names
// searched for here must be.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class EventsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WineStderr())
      GTEST_SKIP() << "services.exe's standard error is not kept here (run through ./dev test)";
  }
};

TEST_F(EventsE2E, AFailedStartWritesItsErrorEvent) {
  ChildService s(L"evStart");
  // A unique folder name lets the event be told apart from those of other tests in the same log.
  const std::wstring folder = testing_support::UniqueName(L"no-such-folder");
  s.service->SetApplication(L"\"C:\\" + folder + L"\\program.exe\" --flag");
  s.service->SetNumber(L"EventLog", 1);
  ASSERT_TRUE(s.service->Start());
  const auto code = s.service->WaitForHostExit();
  ASSERT_TRUE(code);
  // The log doubles each backslash, so the text sought holds two, written here as four.
  EXPECT_TRUE(ErrorEventLine(Narrow(folder) + "\\\\program.exe")) << "the program's path";
  // With the quotes included, a code such as 2 cannot match inside 12.
  std::string quoted_code = "\"";  // as the log prints an insert: L"2"
  quoted_code += std::to_string(*code);
  quoted_code += '"';
  EXPECT_TRUE(ErrorEventLine(quoted_code)) << "the code";
}

TEST_F(EventsE2E, TheProgramsOwnEndWritesItsErrorEventAndNothingWithoutEventLog) {
  for (const bool event_log : {true, false}) {
    ChildService s(L"evEnd");
    s.service->SetApplication(s.ChildCommandLine(L"--exit-after 0 --exit-code 0xC0000005"));
    if (event_log) s.service->SetNumber(L"EventLog", 1);
    // The log keeps growing across tests, so its length is noted and the pass without EventLog
    // searches only what came after.
    const size_t before = WineStderr().value_or("").size();
    ASSERT_TRUE(s.service->Start());
    EXPECT_EQ(s.service->WaitForHostExit(), 0xC0000005u);
    if (event_log) {
      EXPECT_TRUE(ErrorEventLine("\"0xC0000005\""));
      EXPECT_TRUE(ErrorEventLine("an access violation"));
    } else {
      // Absence can be judged only after a late event has had time to arrive.
      Sleep(500);
      const std::string since = WineStderr().value_or("").substr(before);
      EXPECT_EQ(since.find("err:eventlog"), std::string::npos) << since;
    }
  }
}

}  // namespace
}  // namespace e2e
