// Events under Wine's SCM. Wine's event log stores nothing; it prints each insert of an error
// event as an "err:eventlog" line on the writing process's standard error. A service inherits
// that from services.exe, which ./dev starts with its standard error in the build folder's
// wine-stderr.log: the test reads the host's lines there (and skips when that log is not kept).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/child_service.h"
#include "testing/child_script.h"

namespace e2e {
namespace {

std::optional<std::string> WineStderr() { return testing_support::ReadFileBytes(VEX_WINE_STDERR_LOG); }

// Waits until the log holds an err:eventlog line with the text; false after the limit.
bool ErrorEventLine(const std::string& part) {
  for (int i = 0; i < 100; ++i) {
    const auto log = WineStderr();
    for (size_t at = 0; log && (at = log->find(part, at)) != std::string::npos; ++at) {
      const size_t line_start = log->rfind('\n', at);
      const std::string line = log->substr(line_start == std::string::npos ? 0 : line_start + 1,
                                           at - (line_start == std::string::npos ? 0 : line_start + 1));
      if (line.find("err:eventlog") != std::string::npos) return true;
    }
    Sleep(50);
  }
  return false;
}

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
  const std::wstring folder = testing_support::UniqueName(L"no-such-folder");
  s.service->SetApplication(L"\"C:\\" + folder + L"\\program.exe\" --flag");
  s.service->SetNumber(L"EventLog", 1);
  ASSERT_TRUE(s.service->Start());
  const auto code = s.service->WaitForHostExit();
  ASSERT_TRUE(code);
  EXPECT_TRUE(ErrorEventLine(Narrow(folder) + "\\\\program.exe")) << "the program's path";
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
    const size_t before = WineStderr().value_or("").size();
    ASSERT_TRUE(s.service->Start());
    EXPECT_EQ(s.service->WaitForHostExit(), 0xC0000005u);
    if (event_log) {
      EXPECT_TRUE(ErrorEventLine("\"0xC0000005\""));
      EXPECT_TRUE(ErrorEventLine("an access violation"));
    } else {
      Sleep(500);
      const std::string since = WineStderr().value_or("").substr(before);
      EXPECT_EQ(since.find("err:eventlog"), std::string::npos) << since;
    }
  }
}

}  // namespace
}  // namespace e2e
