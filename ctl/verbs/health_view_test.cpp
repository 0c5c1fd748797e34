// The tool's reading of the health board: whose board it believes, and what start says of a
// gate that refused the start. The section is made by the host's own code; its owner is set
// through the seam, since under Wine every process has the same administrator token.
#include "ctl/verbs/health_view.h"

#include <gtest/gtest.h>

#include "ctl/service/service_sid.h"
#include "host/health_board.h"
#include "testing/admin_double.h"

namespace ctl {
namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A double whose service configuration names the account the test gives.
struct ConfiguredAccount : testing_support::AdminDouble {
  std::wstring account;
  BOOL QueryServiceConfigW(SC_HANDLE, QUERY_SERVICE_CONFIGW* config, DWORD size,
                           DWORD* needed) override {
    *needed = sizeof(QUERY_SERVICE_CONFIGW);
    if (size < *needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    *config = {};
    config->lpServiceStartName = account.data();
    config->lpBinaryPathName = account.data() + account.size();
    config->lpDependencies = config->lpBinaryPathName;
    config->lpLoadOrderGroup = config->lpBinaryPathName;
    config->lpDisplayName = config->lpBinaryPathName;
    return TRUE;
  }
};

TEST(CtlHealthView, BelievesOnlyABoardOwnedByTheServiceOrTheSystem) {
  const std::wstring name = L"hvTrust" + std::to_wstring(GetCurrentProcessId());
  auto board = host::THealthBoard::Create(name);
  ASSERT_TRUE(board);
  host::CheckResult gate;
  gate.Outcome = host::CheckResult::Kind::Failed;
  gate.Code = 7;
  board->PublishGate(gate);

  struct Case {
    const char* what;
    std::wstring owner;
    bool believed;
  } cases[] = {
      {"SYSTEM", L"S-1-5-18", true},
      {"Administrators", L"S-1-5-32-544", true},
      {"the service SID", ServiceSid(name), true},
      {"the configured account", L"S-1-5-21-1-2-3-1001", true},
      {"another user", L"S-1-5-21-1-2-3-1002", false},
      {"Everyone", L"S-1-1-0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfiguredAccount admin;
    admin.account = L".\\svcuser";
    admin.account_sids[L"svcuser"] = L"S-1-5-21-1-2-3-1001";
    admin.user_names[L"S-1-5-21-1-2-3-1002"] = L"HOST\\mallory";
    admin.section_owner = c.owner;
    platform::ScopedAdminApi scoped(admin);
    const platform::UniqueKernelHandle section = OpenHealthBoard(name);
    ASSERT_TRUE(section);
    const auto text = GateOutcomeText(section.Get(), name, nullptr);
    ASSERT_TRUE(text);
    if (c.believed) {
      EXPECT_EQ(*text, L"the start gate refused the start: exit code 7");
    } else {
      EXPECT_NE(text->find(L"not trusted"), std::wstring::npos) << Narrow(*text);
      EXPECT_EQ(text->find(L"exit code 7"), std::wstring::npos) << Narrow(*text);
    }
    EXPECT_TRUE(admin.refused.empty()) << Narrow(admin.refused.front());
  }
}

TEST(CtlHealthView, AGateThatLetTheStartGoOnOrNoBoardTellsNothing) {
  const std::wstring name = L"hvPass" + std::to_wstring(GetCurrentProcessId());
  testing_support::AdminDouble admin;
  admin.section_owner = L"S-1-5-18";
  platform::ScopedAdminApi scoped(admin);
  EXPECT_FALSE(OpenHealthBoard(name)) << "no host, no board";
  EXPECT_FALSE(GateOutcomeText(nullptr, name, nullptr));
  auto board = host::THealthBoard::Create(name);
  ASSERT_TRUE(board);
  host::CheckResult gate;  // passed
  board->PublishGate(gate);
  const platform::UniqueKernelHandle section = OpenHealthBoard(name);
  EXPECT_FALSE(GateOutcomeText(section.Get(), name, nullptr));
}

}  // namespace
}  // namespace ctl

namespace ctl {
namespace {

// A check's time as ISO 8601 in UTC, every field at its full width.
TEST(CtlHealthView, CheckTimesAreWrittenAsIsoUtcWithEveryFieldPadded) {
  const struct {
    SYSTEMTIME utc;
    const wchar_t* text;
  } cases[] = {
      {{2026, 1, 0, 5, 3, 4, 5, 0}, L"2026-01-05T03:04:05Z"},
      {{2026, 12, 0, 31, 23, 59, 59, 999}, L"2026-12-31T23:59:59Z"},
      {{1601, 1, 0, 1, 0, 0, 0, 0}, L"1601-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    FILETIME time = {};
    ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &time));
    EXPECT_EQ(UtcText(time), c.text);
  }
}

}  // namespace
}  // namespace ctl
