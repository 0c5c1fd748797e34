// A path value resolved as the service's host will resolve it: only the variables that every
// account has alike are taken from this tool's environment.
#include "ctl/service/service_paths.h"

#include <gtest/gtest.h>

#include "config/command_line.h"

namespace ctl {
namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(CtlServicePath, ExpandsOnlyWhatEveryAccountHasAlike) {
  const std::wstring root = config::ExpandEnvVars(L"%SystemRoot%");
  const std::wstring data = config::ExpandEnvVars(L"%ProgramData%");
  ASSERT_NE(root, L"%SystemRoot%");
  ASSERT_NE(data, L"%ProgramData%");
  struct Case {
    std::wstring stored;
    std::wstring path;        // "" when unresolved
    std::wstring unresolved;
  };
  const Case cases[] = {
      {L"D:\\Logs\\app.log", L"D:\\Logs\\app.log", L""},
      {L"%SystemRoot%\\Logs\\app.log", root + L"\\Logs\\app.log", L""},
      {L"%systemroot%\\Logs\\%ProgramData%.log", root + L"\\Logs\\" + data + L".log", L""},
      {L"C:\\100%\\app.log", L"C:\\100%\\app.log", L""},   // a '%' without a partner stays
      {L"C:\\a%%b\\app.log", L"C:\\a%%b\\app.log", L""},   // "%%" names nothing
      {L"%TEMP%\\app.log", L"", L"%TEMP%"},
      {L"%ProgramData%\\%USERNAME%\\app.log", L"", L"%USERNAME%"},
      {L"%LOCALAPPDATA%\\app.log", L"", L"%LOCALAPPDATA%"},
      // Not set for this tool either: never guessed.
      {L"%SystemRoot%\\%VEX_NOT_SET_ANYWHERE%.log", L"", L"%VEX_NOT_SET_ANYWHERE%"},
  };
  for (const Case& c : cases) {
    const ServicePath resolved = ResolveAsService(c.stored);
    EXPECT_EQ(resolved.path, c.path) << Narrow(c.stored);
    EXPECT_EQ(resolved.unresolved, c.unresolved) << Narrow(c.stored);
    EXPECT_EQ(resolved.stored, c.stored);
  }
}

}  // namespace
}  // namespace ctl
