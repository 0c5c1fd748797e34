#include "launch/program_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launch/start_process.h"
#include "launch/test_env_var.h"
#include "platform/os_error.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace launch {
namespace {

std::wstring Repeated(const std::wstring& text, size_t times) {
  std::wstring repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::wstring Lines(const Environment& variables) {
  std::wstring text;
  for (const auto& v : variables) text += v.Name + L"=" + v.Value + L"\n";
  return text;
}

// The lines in one order, for environments whose order the platform decides: Wine moves its
// own variables (WINE*, SystemRoot, SystemDrive) to the end of every process's block.
std::vector<std::wstring> Sorted(std::vector<std::wstring> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}
std::vector<std::wstring> SortedLines(const Environment& variables) {
  std::vector<std::wstring> lines;
  for (const auto& v : variables) lines.push_back(v.Name + L"=" + v.Value);
  return Sorted(lines);
}

const Environment kBase = {{L"=C:", L"C:\\work"},
                           {L"Path", L"C:\\windows"},
                           {L"TEMP", L"C:\\temp"},
                           {L"windir", L"C:\\windows"}};

TEST(ProgramEnvironment, EntriesApplyInOrderOnTheHostsEnvironment) {
  struct Case {
    const wchar_t* what;
    std::vector<std::wstring> entries;
    std::wstring expected;  // the whole result, sorted
  };
  const Case cases[] = {
      {L"a new variable takes its sorted place",
       {L"NODE_ENV=production"},
       L"=C:=C:\\work\nNODE_ENV=production\nPath=C:\\windows\nTEMP=C:\\temp\nwindir=C:\\windows\n"},
      {L"replaced without regard to case; the existing spelling stays",
       {L"temp=D:\\t", L"WINDIR=W"},
       L"=C:=C:\\work\nPath=C:\\windows\nTEMP=D:\\t\nwindir=W\n"},
      {L"NAME= removes, any case; removing a missing name changes nothing",
       {L"tEmP=", L"NOT_THERE="},
       L"=C:=C:\\work\nPath=C:\\windows\nwindir=C:\\windows\n"},
      {L"PATH extended from the host's own",
       {L"PATH=%PATH%;C:\\tools"},
       L"=C:=C:\\work\nPath=C:\\windows;C:\\tools\nTEMP=C:\\temp\nwindir=C:\\windows\n"},
      {L"a later entry uses an earlier one, a replaced value is seen replaced",
       {L"APP=C:\\app", L"TEMP=%app%\\tmp", L"LOG=%TEMP%\\log"},
       L"=C:=C:\\work\nAPP=C:\\app\nLOG=C:\\app\\tmp\\log\nPath=C:\\windows\nTEMP=C:\\app\\tmp\n"
       L"windir=C:\\windows\n"},
      {L"names differing only in case are one variable",
       {L"MiXeD=1", L"MIXED=2", L"mixed=%MIXED%3"},
       L"=C:=C:\\work\nMiXeD=23\nPath=C:\\windows\nTEMP=C:\\temp\nwindir=C:\\windows\n"},
      {L"a reference to nothing stays; its closing % may open the next one",
       {L"A=%NOPE%TEMP%", L"B=100%", L"C=%%", L"D=x=y"},
       L"=C:=C:\\work\nA=%NOPEC:\\temp\nB=100%\nC=%%\nD=x=y\nPath=C:\\windows\nTEMP=C:\\temp\n"
       L"windir=C:\\windows\n"},
      {L"a variable removed earlier expands to nothing known",
       {L"TEMP=", L"X=%TEMP%"},
       L"=C:=C:\\work\nPath=C:\\windows\nwindir=C:\\windows\nX=%TEMP%\n"},
  };
  for (const Case& c : cases) {
    const AppliedEnvironment applied = ApplyEnvironmentEntries(kBase, c.entries);
    EXPECT_EQ(applied.BadIndex, 0u) << c.what << ": " << applied.Problem;
    EXPECT_EQ(Lines(applied.Variables), c.expected) << c.what;
  }
}

TEST(ProgramEnvironment, BadEntriesAreNamedWithTheirPosition) {
  struct Case {
    std::vector<std::wstring> entries;
    size_t index;
    std::wstring problem;
  };
  const std::wstring long_value(kMaxVariableLength - 1, L'x');
  const Case cases[] = {
      {{L"A=1", L"NOEQUALS"}, 2, L"'NOEQUALS' has no '='"},
      {{L"=1"}, 1, L"'=1' has no name"},
      {{L"A=1", L"B=2", L"=C:=D:\\x"}, 3, L"has no name"},  // drive folders are the host's
      // Cut at the NUL, or split into two variables, the block would not hold what was asked.
      {{L"A=1", std::wstring(L"B=2\0C=3", 7)}, 2, L"'B=2' holds a NUL"},
      {{std::wstring(L"X=\0", 3), L"PATH=C:\\tools"}, 1, L"holds a NUL"},
      {{L"A=" + long_value}, 1, L"longer than 32767 characters"},
      // The limit counts the expanded value.
      {{L"A=" + long_value.substr(0, 20000), L"B=%A%%A%"}, 2, L"longer than 32767"},
      // A short entry that names a long variable many times: refused without building it.
      {{L"A=" + long_value, L"B=" + Repeated(L"%A%", 4000)}, 1, L"longer than 32767"},
      {{L"A=" + long_value.substr(0, 32000), L"B=" + Repeated(L"%A%", 4000)}, 2,
       L"longer than 32767"},
  };
  for (const Case& c : cases) {
    const AppliedEnvironment applied = ApplyEnvironmentEntries(kBase, c.entries);
    EXPECT_EQ(applied.BadIndex, c.index) << c.problem;
    EXPECT_NE(applied.Problem.find(c.problem), std::wstring::npos) << applied.Problem;
  }
  // One variable exactly at the limit is fine.
  EXPECT_EQ(ApplyEnvironmentEntries({}, {L"A=" + long_value.substr(1)}).BadIndex, 0u);
  // Many variables, each within its limit, that together pass the block's bound.
  std::vector<std::wstring> many;
  for (int i = 0; i < 40; ++i)
    many.push_back(L"V" + std::to_wstring(i) + L"=" + long_value.substr(0, 30000));
  const AppliedEnvironment huge = ApplyEnvironmentEntries({}, many);
  EXPECT_EQ(huge.BadIndex, 40u);
  EXPECT_NE(huge.Problem.find(L"makes the environment longer"), std::wstring::npos)
      << huge.Problem;
}

// The expansion stops past its limit, whatever the text asks for; without a limit, and within
// it, it is complete.
TEST(ProgramEnvironment, ExpansionStopsPastItsLimit) {
  const Environment variables = {{L"A", std::wstring(32000, L'x')}, {L"B", L"bee"}};
  const std::wstring many = Repeated(L"%A%", 4000);  // 128 million characters in full
  const std::wstring stopped = ExpandFrom(variables, many, kMaxVariableLength);
  EXPECT_GT(stopped.size(), kMaxVariableLength);
  EXPECT_LE(stopped.size(), kMaxVariableLength + 32000);
  EXPECT_EQ(ExpandFrom(variables, L"<%B%>%C%", 7), L"<bee>%C%");
  EXPECT_EQ(ExpandFrom(variables, L"<%B%>%C%"), L"<bee>%C%");
  EXPECT_EQ(ExpandFrom(variables, L"%B%%B%%B%", 5).substr(0, 6), L"beebee");
}

TEST(ProgramEnvironment, BlockRoundTripsAndEndsWithTwoNuls) {
  const std::wstring block = MakeEnvironmentBlock(kBase);
  EXPECT_EQ(block, std::wstring(L"=C:=C:\\work\0Path=C:\\windows\0TEMP=C:\\temp\0"
                                L"windir=C:\\windows\0\0",
                                block.size()));
  EXPECT_EQ(Lines(ParseEnvironmentBlock(block.c_str())), Lines(kBase));
  EXPECT_EQ(MakeEnvironmentBlock({}), std::wstring(L"\0\0", 2));
}

// A bad entry ends the start the host's way for a configuration it cannot use: 13, and a
// debugger line that names the value, the entry and its position.
TEST(ProgramEnvironment, BadEntryFailsTheStartWithInvalidDataAndNamesTheEntry) {
  testing_support::OsDouble os;
  platform::ScopedWinApi scoped(os);
  try {
    ProgramEnvironmentBlock({L"GOOD=1", L"BROKEN"}, L"svc-env");
    FAIL() << "no failure";
  } catch (const platform::EOSError& error) {
    EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  const auto output = os.DebugOutput();
  ASSERT_FALSE(output.empty());
  EXPECT_NE(output.back().find(L"ProgramEnvironment"), std::wstring::npos) << output.back();
  EXPECT_NE(output.back().find(L"entry 2 'BROKEN'"), std::wstring::npos) << output.back();
}

// CreateProcessW as called, recorded, then carried out.
class RecordingOs : public testing_support::OsDouble {
 public:
  DWORD flags = 0;
  void* environment = reinterpret_cast<void*>(1);
  BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line,
                      SECURITY_ATTRIBUTES* process_attributes,
                      SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles, DWORD flags_,
                      void* environment_, const wchar_t* directory, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info) override {
    flags = flags_;
    environment = environment_;
    return RealWinApi::CreateProcessW(application, command_line, process_attributes,
                                      thread_attributes, inherit_handles, flags_, environment_,
                                      directory, startup, info);
  }
};

TEST(ProgramEnvironment, ChildGetsExactlyTheBlockAndWithoutOneTheCallIsUnchanged) {
  const std::wstring listing = testing_support::UniqueTempPath(L"launch-environment");
  launch_test::ScopedEnvVar options(L"VEXKEPLOW_TESTCHILD_OPTIONS",
                                    L"--environment \"" + listing + L"\" --exit-after 0");
  RecordingOs os;
  platform::ScopedWinApi scoped(os);
  auto run = [&](const StartExtras& extras) {
    platform::UniqueKernelHandle child(StartProcess(testing_support::TestChildPath(), L"", extras));
    EXPECT_EQ(::WaitForSingleObject(child.Get(), 10000), WAIT_OBJECT_0);
    return Sorted(testing_support::ReadLines(listing));
  };

  // The host's environment, with this test's options, then the block built on it.
  const std::vector<std::wstring> inherited = run({});
  EXPECT_EQ(os.environment, nullptr);
  EXPECT_EQ(os.flags & CREATE_UNICODE_ENVIRONMENT, 0u);
  const AppliedEnvironment applied =
      ApplyEnvironmentEntries(HostEnvironment(), {L"VEXKEPLOW_ADDED=\u00e9 \u4e2d", L"TEMP="});
  const std::wstring block = MakeEnvironmentBlock(applied.Variables);
  StartExtras extras;
  extras.Environment = block.c_str();
  EXPECT_EQ(run(extras), SortedLines(applied.Variables));
  EXPECT_EQ(os.environment, block.c_str());
  EXPECT_NE(os.flags & CREATE_UNICODE_ENVIRONMENT, 0u);
  // Nothing lost on the way: without the two entries, the block is what the child inherits.
  EXPECT_EQ(SortedLines(ApplyEnvironmentEntries(HostEnvironment(), {}).Variables), inherited);
  ::DeleteFileW(listing.c_str());
}

}  // namespace
}  // namespace launch
