// What status says of a service whose host is gone, or cannot be opened: through a scripted SCM,
// for the states Windows' SCM shows and Wine's does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "host/health_board.h"
#include "launch/health_board.h"
#include "platform/os_error.h"
#include "testing/child_script.h"
#include "testing/json_reader.h"
#include "testing/scripted_scm.h"

namespace ctl {
namespace {

using testing_support::ScriptedParameters;
using testing_support::ScriptedScm;

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  return narrow;
}

TEST(CtlStatus, EveryExitCodeComesWithItsMeaningAndARefusedHostIsNotCalledEnded) {
  struct Case {
    const char* what;
    DWORD state, exit_code, open_error;
    std::wstring has, has_not;
  };
  const Case cases[] = {
      {"never started", SERVICE_STOPPED, ERROR_SERVICE_NEVER_STARTED, 0,
       L"  Exit code    1077: " + platform::SystemErrorText(ERROR_SERVICE_NEVER_STARTED) + L"\r\n",
       L""},
      {"the host ended without reporting stopped, as Windows records it", SERVICE_STOPPED,
       ERROR_PROCESS_ABORTED, 0,
       L"  Exit code    1067: " + platform::SystemErrorText(ERROR_PROCESS_ABORTED) +
           L": the host ended without reporting stopped, as it does when its program ends by "
           L"itself",
       L""},
      {"a host that cannot be opened may be running", SERVICE_RUNNING, 0, ERROR_ACCESS_DENIED,
       L"  Host         process " + std::to_wstring(GetCurrentProcessId()) +
           L" (cannot be opened: ",
       L"has ended"},
  };
  for (const Case& c : cases) {
    ScriptedParameters parameters;
    ScriptedScm scm;
    scm.state = c.state;
    scm.exit_code = c.exit_code;
    scm.open_process_error = c.open_error;
    platform::ScopedAdminApi scoped(scm);
    EXPECT_EQ(RunTool({L"status", parameters.name}), 0) << c.what << "\n" << Narrow(scm.Err());
    EXPECT_NE(scm.Out().find(c.has), std::wstring::npos) << c.what << "\n" << Narrow(scm.Out());
    if (!c.has_not.empty()) {
      EXPECT_EQ(scm.Out().find(c.has_not), std::wstring::npos) << c.what << "\n"
                                                               << Narrow(scm.Out());
    }
  }
}

// The host here is this test, so its child is the program status reads; the double refuses both
// reads on a handle without a query right, as Windows does.
TEST(CtlStatus, ShowsTheProgramsPriorityAndProcessorsAsTheSystemHasThem) {
  testing_support::Child program = testing_support::StartTestChild(L"--exit-after 30000");
  ASSERT_TRUE(program.process);
  ASSERT_TRUE(::SetPriorityClass(program.process.Get(), BELOW_NORMAL_PRIORITY_CLASS));
  ASSERT_TRUE(::SetProcessAffinityMask(program.process.Get(), 0x1));
  ScriptedParameters parameters;
  ScriptedScm scm;
  platform::ScopedAdminApi scoped(scm);
  EXPECT_EQ(RunTool({L"status", parameters.name}), 0) << Narrow(scm.Err());
  const std::wstring line = L"process " + std::to_wstring(program.id) + L" (";
  const size_t at = scm.Out().find(line);
  ASSERT_NE(at, std::wstring::npos) << Narrow(scm.Out());
  const std::wstring rest = scm.Out().substr(at, scm.Out().find(L'\n', at) - at);
  EXPECT_NE(rest.find(L", priority below-normal, processors 0\r"), std::wstring::npos)
      << Narrow(rest);
  ::TerminateProcess(program.process.Get(), 0);
  ::WaitForSingleObject(program.process.Get(), 5000);
}

// A scripted service whose board cannot be opened, or opens, as the test says.
struct BoardRefused : ScriptedScm {
  DWORD open_error = 0;  // 0: the real board
  HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const wchar_t* name) override {
    if (open_error == 0) return ScriptedScm::OpenFileMappingW(access, inherit, name);
    SetLastError(open_error);
    return nullptr;
  }
};

TEST(CtlStatus, OnlyABoardThatIsNotThereReadsAsNoCheck) {
  // At a prompt that is not elevated the SCM answers, the board's DACL does not.
  struct Case {
    DWORD open_error;
    bool absent;
  } cases[] = {{ERROR_FILE_NOT_FOUND, true}, {ERROR_ACCESS_DENIED, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open_error);
    ScriptedParameters parameters;
    BoardRefused scm;
    scm.open_error = c.open_error;
    platform::ScopedAdminApi scoped(scm);
    ASSERT_EQ(RunTool({L"status", parameters.name, L"--json"}), 0) << Narrow(scm.Err());
    const auto document = testing_support::ParseJson(scm.out_bytes);
    const auto& health = document[L"health"];
    if (c.absent) {
      EXPECT_EQ(health.kind, testing_support::JsonNode::Kind::Null);
      continue;
    }
    ASSERT_EQ(health.kind, testing_support::JsonNode::Kind::Object) << scm.out_bytes;
    EXPECT_EQ(health[L"problem"].text, L"cannot be opened: " +
                                           platform::SystemErrorText(c.open_error) + L" (5)");
  }
}

std::vector<DWORD> ListedPrograms(const std::string& json) {
  std::vector<DWORD> ids;
  // The document is held by name: a range-for keeps alive only a temporary bound directly,
  // not one whose member is reached through operator[].
  const testing_support::JsonNode document = testing_support::ParseJson(json);
  for (const auto& program : document[L"programs"].items)
    ids.push_back(static_cast<DWORD>(program[L"processId"].Number()));
  return ids;
}

TEST(CtlStatus, ProgramsHoldTheProgramNotTheChecksBesideIt) {
  // This test is the host: the program and a check under way are both its children.
  auto program = testing_support::StartTestChild(L"");
  auto check = testing_support::StartTestChild(L"");
  struct Case {
    const char* what;
    bool board;
    DWORD version;  // 0: this host's
    bool check_listed;  // else the program alone
  } cases[] = {
      {"a board that names the program", true, 0, false},
      {"a board from an older host, which names none: the host's children", true, 1, true},
      {"no board: no check runs beside the program", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedParameters parameters;
    std::unique_ptr<host::THealthBoard> board;
    if (c.board) {
      board = host::THealthBoard::Create(parameters.name);
      ASSERT_TRUE(board);
      board->PublishProgram(program.id);
    }
    if (c.version != 0) {
      platform::UniqueKernelHandle section(OpenFileMappingW(
          FILE_MAP_WRITE, FALSE, launch::HealthBoardName(parameters.name).c_str()));
      ASSERT_TRUE(section);
      auto* layout = static_cast<launch::HealthBoardLayout*>(
          MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
      ASSERT_NE(layout, nullptr);
      layout->Version = c.version;
      UnmapViewOfFile(layout);
    }
    ScriptedScm scm;
    platform::ScopedAdminApi scoped(scm);
    ASSERT_EQ(RunTool({L"status", parameters.name, L"--json"}), 0) << Narrow(scm.Err());
    const std::vector<DWORD> listed = ListedPrograms(scm.out_bytes);
    const auto has = [&](DWORD id) {
      return std::find(listed.begin(), listed.end(), id) != listed.end();
    };
    if (c.check_listed) {  // other tests' children may be listed too
      EXPECT_TRUE(has(program.id) && has(check.id)) << scm.out_bytes;
    } else {
      EXPECT_EQ(listed, std::vector<DWORD>{program.id}) << scm.out_bytes;
    }
  }
  TerminateProcess(program.process.Get(), 0);
  TerminateProcess(check.process.Get(), 0);
}

}  // namespace
}  // namespace ctl
