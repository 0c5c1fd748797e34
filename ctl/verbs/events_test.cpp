// The event log side of vexKeplowctl: the source that install registers, set --host moves and
// remove deletes (in the prefix's real registry), show's lines, and the events verb reading
// records through the seam (Wine's reader has none) with texts from the built host.
#include <algorithm>
#include <gtest/gtest.h>

#include <optional>

#include "ctl/service/event_source.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "events/messages.h"
#include "config/parameters_key.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"
#include "testing/registry_probe.h"

namespace ctl {
namespace {

using testing_support::KeyExists;

// Any type is accepted by the read so that the type can be checked afterwards. A missing value,
// one of another type and one too large for a DWORD all give nullopt, which compares unequal to
// every number a test expects.
std::optional<DWORD> RegistryNumber(const std::wstring& path, const wchar_t* name) {
  DWORD number = 0, size = sizeof number, type = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_ANY, &type, &number, &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return std::nullopt;
  return number;
}

// The value's text and type, as stored (not expanded).
std::optional<std::pair<std::wstring, DWORD>> RegistryText(const std::wstring& path,
                                                           const wchar_t* name) {
  // The size passed to the read is in bytes and covers the whole buffer. Text that does not fit in
  // 1024 characters with its terminator makes the read fail and gives nullopt, not a cut-off
  // string.
  wchar_t text[1024] = {};
  DWORD size = sizeof text, type = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, text,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::make_pair(std::wstring(text), type);
}

// The value of show's field NAME ("  NAME   value"), empty when there is no such line.
std::wstring Field(const std::wstring& shown, const std::wstring& name) {
  // The newline and two spaces tie the match to the start of a line, so the name inside another
  // field's value is not taken for the field. The trailing space keeps the name from matching the
  // beginning of a longer word.
  const size_t at = shown.find(L"\n  " + name + L" ");
  if (at == std::wstring::npos) return {};
  // The 3 covers the newline and two spaces. For "Event log", 9 characters long, the search for
  // the value starts 12 characters after the match, at the first padding space.
  const size_t start = shown.find_first_not_of(L' ', at + 3 + name.size());
  return shown.substr(start, shown.find_first_of(L"\r\n", start) - start);
}

// A service installed for the test through the tool, removed (through the tool) afterwards.
class EventSourceTest : public ::testing::Test {
 protected:
  // The result of remove is ignored, because a test may have removed the service already. The key
  // is then deleted directly, since remove leaves a source that belongs to another program.
  void TearDown() override {
    testing_support::AdminDouble quiet;
    platform::ScopedAdminApi scoped(quiet);
    RunTool({L"remove", name_});
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name_).c_str());
  }
  // Each call gets a fresh double, so the output handed back and the error text checked belong to
  // this one command. A test that expects a warning cannot use this helper and calls RunTool
  // itself.
  int Run(std::vector<std::wstring> arguments, std::wstring* out = nullptr) {
    testing_support::AdminDouble admin;
    platform::ScopedAdminApi scoped(admin);
    const int code = RunTool(arguments);
    // Under Wine the files are writable by the user running the test, which the write-access
    // warnings name; nothing else may be said.
    std::wstring said = admin.Err();
    for (size_t line = 0; line < said.size();) {
      // A last line without a newline is handled by the min: find gives npos, size - 1 is taken
      // instead, and end becomes the size. For "ab\ncd" the ends are 3 and then 5.
      const size_t end = std::min(said.find(L'\n', line), said.size() - 1) + 1;
      if (said.substr(line, end - line).find(L" may change the ") != std::wstring::npos)
        said.erase(line, end - line);
      else
        line = end;
    }
    EXPECT_TRUE(said.empty()) << testing::PrintToString(admin.Err());
    if (out) *out = admin.Out();
    return code;
  }
  // The options go in before "--", because what follows it is the program the service runs.
  int Install(std::vector<std::wstring> options) {
    std::vector<std::wstring> arguments = {L"install", name_, L"--start", L"demand"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {L"--", testing_support::TestChildPath()});
    return Run(arguments);
  }
  std::wstring Source() const { return EventSourceKeyPath(name_); }
  std::wstring Parameters() const { return config::ParametersKeyPath(name_); }

  // GoogleTest builds a new fixture object for each test, so each one gets its own service name
  // and registry keys.
  std::wstring name_ = testing_support::UniqueName(L"ctl-events");
};

TEST_F(EventSourceTest, InstallTurnsEventsOnAndRegistersTheHostAsTheMessageFile) {
  ASSERT_EQ(Install({}), 0);
  EXPECT_EQ(RegistryNumber(Parameters(), L"EventLog"), 1u);
  const auto file = RegistryText(Source(), L"EventMessageFile");
  ASSERT_TRUE(file);
  // Windows paths ignore case, so the comparison does too.
  EXPECT_EQ(_wcsicmp(file->first.c_str(), testing_support::HostPath().c_str()), 0) << file->first;
  EXPECT_EQ(file->second, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(RegistryNumber(Source(), L"TypesSupported"), 7u);

  std::wstring shown;
  ASSERT_EQ(Run({L"show", name_}, &shown), 0);
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // check that returns 0 on success and lets more words follow on the line.
  EXPECT_EQ(Field(shown, L"Event log").rfind(L"on (EventLog=1)", 0), 0u) << shown;
  EXPECT_EQ(Field(shown, L"Event source"), L"registered, texts from the service's host") << shown;

  ASSERT_EQ(Run({L"remove", name_}), 0);
  EXPECT_FALSE(KeyExists(Source())) << "remove deletes the source";
}

TEST_F(EventSourceTest, NoEventLogLeavesTheValueOutAndSetHostMovesTheSource) {
  ASSERT_EQ(Install({L"--no-event-log"}), 0);
  // Here nullopt is the expected answer: the option leaves the value out and does not store a 0.
  EXPECT_FALSE(RegistryNumber(Parameters(), L"EventLog"));
  EXPECT_TRUE(RegistryText(Source(), L"EventMessageFile")) << "registered for a later --event-log";
  std::wstring shown;
  ASSERT_EQ(Run({L"show", name_}, &shown), 0);
  EXPECT_EQ(Field(shown, L"Event log"), L"off") << shown;

  // Another copy of the host: the source follows the service's binary.
  const std::wstring other = testing_support::UniqueTempPath(L"host") + L"-vexKeplow.exe";
  // The copy is a real file, with the same contents at a different path, so only the path can tell
  // the two hosts apart in the checks below.
  ASSERT_TRUE(CopyFileW(testing_support::HostPath().c_str(), other.c_str(), FALSE));
  ASSERT_EQ(Run({L"set", name_, L"--host", other}), 0);
  const auto file = RegistryText(Source(), L"EventMessageFile");
  ASSERT_TRUE(file);
  EXPECT_EQ(_wcsicmp(file->first.c_str(), other.c_str()), 0) << file->first;

  // Moved back by hand to the wrong file, show says so.
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, Source().c_str(), L"EventMessageFile", REG_EXPAND_SZ,
                  testing_support::HostPath().c_str(),
                  static_cast<DWORD>((testing_support::HostPath().size() + 1) * sizeof(wchar_t)));
  ASSERT_EQ(Run({L"show", name_}, &shown), 0);
  EXPECT_EQ(Field(shown, L"Event source")
                .rfind(L"registered, but its texts come from " + testing_support::HostPath(), 0),
            0u)
      << shown;
  // With the whole key gone but the service still installed, show has to report the missing source
  // and still succeed.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, Source().c_str());
  ASSERT_EQ(Run({L"show", name_}, &shown), 0);
  EXPECT_EQ(Field(shown, L"Event source").rfind(L"not registered", 0), 0u) << shown;
  DeleteFileW(other.c_str());
}

// Another program's source of the service's name: programs commonly register one named after
// themselves. Install, set and remove leave it as it is, a failed install too, and say so.
TEST_F(EventSourceTest, AnotherProgramsSourceIsNeitherOverwrittenNorDeleted) {
  const std::wstring foreign = L"C:\\Program Files\\Other\\other-messages.dll";
  // The old key is deleted first so that no value from an earlier step survives into the checks. A
  // failed ASSERT only returns from the lambda, which therefore has to return void.
  const auto plant = [&] {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, Source().c_str());
    // This call creates the key when it is missing. The size is in bytes with the terminator: 41
    // characters give (41 + 1) * 2 = 84.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, Source().c_str(), L"EventMessageFile",
                              REG_EXPAND_SZ, foreign.c_str(),
                              static_cast<DWORD>((foreign.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  // Besides the path, this looks for the two other values that the tool writes into a source of
  // its own. Either one would show that the tool had taken the key over.
  const auto untouched = [&](const char* after) {
    const auto file = RegistryText(Source(), L"EventMessageFile");
    ASSERT_TRUE(file) << after;
    EXPECT_EQ(file->first, foreign) << after;
    EXPECT_FALSE(RegistryNumber(Source(), L"TypesSupported")) << after;
    EXPECT_FALSE(RegistryText(Source(), L"RegisteredBy")) << after;
  };
  // The install warning, show's field and remove's message all contain this same wording, each
  // with its own ending.
  const std::wstring said = L"the event source " + name_ + L" belongs to another program (its "
                            L"texts come from " + foreign + L")";
  // The double is used directly because Run fails on error output, and here a warning is expected.
  // Its texts add up over the commands that follow.
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);

  // A failed install undoes its own steps only.
  plant();
  // Only writes going through the seam are refused. The helpers above call the registry API
  // directly, so they still work while this double is in place.
  class ParametersRefused : public testing_support::AdminDouble {
   public:
    LSTATUS RegSetValueExW(HKEY, const wchar_t*, DWORD, const BYTE*, DWORD) override {
      return ERROR_ACCESS_DENIED;
    }
  } refusing;
  {
    platform::ScopedAdminApi refused(refusing);
    EXPECT_EQ(RunTool({L"install", name_, L"--start", L"demand", L"--", L"C:\\app.exe"}),
              ERROR_ACCESS_DENIED);
  }
  untouched("a failed install");

  // The name is the one the failed install used, so success also shows that nothing left over from
  // that attempt stands in the way.
  ASSERT_EQ(RunTool({L"install", name_, L"--start", L"demand", L"--", L"C:\\app.exe"}), 0)
      << admin.Err();
  untouched("install");
  EXPECT_NE(admin.Err().find(L"vexKeplowctl: warning: " + said + L": left as it is"),
            std::wstring::npos)
      << admin.Err();
  const std::wstring other = testing_support::UniqueTempPath(L"host") + L"-vexKeplow.exe";
  ASSERT_TRUE(CopyFileW(testing_support::HostPath().c_str(), other.c_str(), FALSE));
  ASSERT_EQ(RunTool({L"set", name_, L"--host", other, L"--event-log"}), 0) << admin.Err();
  untouched("set --host --event-log");
  ASSERT_EQ(RunTool({L"show", name_}), 0) << admin.Err();
  EXPECT_EQ(Field(admin.Out(), L"Event source").rfind(said + L", which vexKeplowctl leaves", 0), 0u)
      << admin.Out();

  // Cleared so that the search below sees only what remove prints, not show's earlier output.
  admin.out_bytes.clear();
  ASSERT_EQ(RunTool({L"remove", name_}), 0) << admin.Err();
  untouched("remove");
  EXPECT_NE(admin.Out().find(L"Left " + said + L" in place.\r\n"), std::wstring::npos)
      << admin.Out();
  DeleteFileW(other.c_str());
}

// The tool's own source, also as earlier versions and the guide's by-hand lines wrote it (a
// vexKeplow.exe as the message file, no marker), is brought up to date and deleted.
TEST_F(EventSourceTest, AnOwnSourceOfAnEarlierVersionIsUpdatedAndDeleted) {
  // Both the directory and the letter case differ from the built host's, so the source must be
  // recognised by its file name without regard to case.
  const std::wstring earlier = L"C:\\Old Place\\VEXKEPLOW.EXE";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, Source().c_str(), L"EventMessageFile",
                            REG_EXPAND_SZ, earlier.c_str(),
                            static_cast<DWORD>((earlier.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // Run accepts no unexpected error text, so this also checks that install does not warn about a
  // source belonging to another program.
  ASSERT_EQ(Install({}), 0);
  const auto file = RegistryText(Source(), L"EventMessageFile");
  ASSERT_TRUE(file);
  EXPECT_EQ(_wcsicmp(file->first.c_str(), testing_support::HostPath().c_str()), 0) << file->first;
  EXPECT_EQ(RegistryText(Source(), L"RegisteredBy"),
            std::make_pair(std::wstring(L"vexKeplowctl"), static_cast<DWORD>(REG_SZ)));
  ASSERT_EQ(Run({L"remove", name_}), 0);
  EXPECT_FALSE(KeyExists(Source()));
}

TEST(CtlEventsCommand, EventLogOptionsAreCheckedWhenParsed) {
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  // No service x is installed here. Getting ERROR_INVALID_PARAMETER each time shows that the
  // options are refused before the service is looked for.
  EXPECT_EQ(RunTool({L"install", L"x", L"--event-log", L"--no-event-log", L"--", L"p.exe"}),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RunTool({L"set", L"x", L"--no-event-log"}), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RunTool({L"events", L"x", L"--last", L"0"}), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RunTool({L"events", L"x", L"--wait", L"3"}), ERROR_INVALID_PARAMETER);
}

// The events verb over the double's records, with the source registered for the built host.
class EventsVerbTest : public ::testing::Test {
 protected:
  // No service is installed for these tests: the source key alone is enough for the verb to find
  // the message file.
  void SetUp() override {
    const std::wstring host = testing_support::HostPath();
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name_).c_str(),
                              L"EventMessageFile", REG_EXPAND_SZ, host.c_str(),
                              static_cast<DWORD>((host.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name_).c_str()); }

  std::vector<std::wstring> Lines(const std::wstring& out) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Only text ended by a newline counts as a line, and the carriage return stays at its end:
    // "a\r\nb" gives just "a\r".
    for (size_t end; (end = out.find(L'\n', start)) != std::wstring::npos; start = end + 1)
      lines.push_back(out.substr(start, end - start));
    return lines;
  }

  std::wstring name_ = testing_support::UniqueName(L"ctl-events");
  testing_support::EventLogDouble log_;
};

TEST_F(EventsVerbTest, TheLatestEventsOfTheServiceNewestFirstWithTheirTexts) {
  log_.entries = {
      {name_, EVENTLOG_ERROR_TYPE, EVENT_PROGRAM_CANNOT_START,
       {L"C:\\old.exe", L"The system cannot find the file specified", L"2"}},
      {L"OtherSource", EVENTLOG_ERROR_TYPE, EVENT_PROGRAM_CANNOT_START, {L"C:\\other.exe"}},
      {name_, EVENTLOG_WARNING_TYPE, EVENT_STOP_FORCED, {L"C:\\app.exe", L"WM_CLOSE", L"10 s"}},
      {name_, EVENTLOG_ERROR_TYPE, EVENT_PROGRAM_FAILED,
       {L"C:\\app.exe", L"3 s", L"3221225477", L"0xC0000005", L"an access violation"}},
      {L"OtherSource", EVENTLOG_WARNING_TYPE, EVENT_STOP_FORCED, {L"C:\\other.exe"}},
  };
  platform::ScopedAdminApi scoped(log_);
  ASSERT_EQ(RunTool({L"events", name_, L"--last", L"2"}), 0) << log_.Err();
  const auto lines = Lines(log_.Out());
  ASSERT_EQ(lines.size(), 2u) << log_.Out();
  EXPECT_NE(lines[0].find(L"  Error    200  The program C:\\app.exe ended by itself after running "
                          L"for 3 s, with exit code 3221225477 (0xC0000005): an access violation."),
            std::wstring::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(L"  Warning  300  The program C:\\app.exe did not end when asked to"),
            std::wstring::npos)
      << lines[1];
  // A time such as 2026-12-15 21:01:25 takes 19 characters and two spaces follow, so the first
  // character outside the set is the E of Error at index 21.
  EXPECT_EQ(lines[0].find_first_not_of(L"0123456789-: "), 21u) << "a time first: " << lines[0];
  EXPECT_EQ(log_.open_logs, 0) << "the log is closed again";
}

TEST_F(EventsVerbTest, MissingInsertsLargeRecordsAndAnUnregisteredSourceAreHandled) {
  // The path has 40007 characters, which is 80014 bytes in UTF-16 before the terminator.
  const std::wstring long_path = L"C:\\" + std::wstring(40000, L'p') + L".exe";
  log_.entries = {
      // Fewer inserts than the text names: the rest stay empty, nothing is read beyond them.
      {name_, EVENTLOG_ERROR_TYPE, EVENT_PROGRAM_FAILED, {L"C:\\short.exe"}},
      // Larger than the first buffer: read again with the size the log asks for.
      {name_, EVENTLOG_ERROR_TYPE, EVENT_PROGRAM_CANNOT_START, {long_path, L"text", L"2"}},
  };
  {
    platform::ScopedAdminApi scoped(log_);
    ASSERT_EQ(RunTool({L"events", name_}), 0) << log_.Err();
  }
  const auto lines = Lines(log_.Out());
  ASSERT_EQ(lines.size(), 2u);
  // The long record was added last, so it is the newest and comes out first.
  EXPECT_NE(lines[0].find(long_path), std::wstring::npos);
  EXPECT_NE(lines[1].find(L"The program C:\\short.exe ended by itself after running for , with"),
            std::wstring::npos)
      << lines[1];
  // The long record is read first, so the second size is that of the repeated read and must be
  // larger.
  ASSERT_GE(log_.buffer_sizes.size(), 2u);
  EXPECT_GT(log_.buffer_sizes[1], log_.buffer_sizes[0]);

  RegDeleteTreeW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name_).c_str());
  testing_support::EventLogDouble unregistered;
  // Without a source key there is no text to format, so the line falls back to the ID, a notice
  // and the raw inserts joined by " | ".
  unregistered.entries = {{name_, EVENTLOG_ERROR_TYPE, 101, {L"C:\\a.exe", L"gone", L"2"}}};
  platform::ScopedAdminApi scoped(unregistered);
  ASSERT_EQ(RunTool({L"events", name_}), 0);
  EXPECT_NE(unregistered.Out().find(L"101  (no text for this ID in the source's message file) "
                                    L"C:\\a.exe | gone | 2"),
            std::wstring::npos)
      << unregistered.Out();
}

TEST_F(EventsVerbTest, NoEventsIsSaidSoAndAnUnreadableLogFailsWithItsCode) {
  {
    platform::ScopedAdminApi scoped(log_);
    // A log without matching records is a normal result, so the exit code is 0.
    ASSERT_EQ(RunTool({L"events", name_}), 0);
    EXPECT_EQ(log_.Out(), L"No events of " + name_ + L" in the Application log.\r\n");
  }
  // Opening still works and only the read fails, which makes the final open_logs check cover
  // closing the log on the error path.
  class Refused : public testing_support::EventLogDouble {
    BOOL ReadEventLogW(HANDLE, DWORD, DWORD, void*, DWORD, DWORD*, DWORD*) override {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  } refused;
  platform::ScopedAdminApi scoped(refused);
  EXPECT_EQ(RunTool({L"events", name_}), ERROR_ACCESS_DENIED);
  EXPECT_NE(refused.Err().find(L"cannot read the Application event log"), std::wstring::npos);
  EXPECT_EQ(refused.open_logs, 0);
}

}  // namespace
}  // namespace ctl
