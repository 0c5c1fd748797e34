#include "host/program_dump.h"

#include <gtest/gtest.h>

#include <dbghelp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "output/local_clock.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace host {
namespace {

// 2026-12-17 13:45:12.250 UTC in FILETIME units.
const int64_t kInstant =
    output::FromCivil({2026, 12, 17, 13, 45, 12, 250});

TEST(ProgramDumpName, SortsByTimeAndSaysWhy) {
  EXPECT_EQ(DumpFileName(L"MyApp", kInstant, 4242, DumpReason::Health),
            L"MyApp-2026-12-17T134512-pid4242-health.dmp");
  EXPECT_EQ(DumpFileName(L"a", output::FromCivil({2027, 1, 2, 3, 4, 5, 0}), 7, DumpReason::Memory),
            L"a-2027-01-02T030405-pid7-memory.dmp");
  EXPECT_EQ(DumpFileName(L"srv", kInstant, 1, DumpReason::Stop),
            L"srv-2026-12-17T134512-pid1-stop.dmp");
  const struct {
    const wchar_t* path;
    const wchar_t* stem;
  } stems[] = {{L"C:\\Apps\\MyApp.exe", L"MyApp"},
               {L"C:/Apps/my.app.exe", L"my.app"},
               {L"MyApp", L"MyApp"},
               {L"C:\\Apps.d\\run", L"run"},
               {L"C:\\Apps\\.hidden", L".hidden"}};
  for (const auto& c : stems) EXPECT_EQ(ProgramStem(c.path), c.stem) << testing::PrintToString(c.path);
}

// Only names the host gives this program's dumps are counted and deleted: another program whose
// name starts the same, a file of the administrator's, a name that merely looks close stay.
TEST(ProgramDumpKeep, DeletesOnlyThisProgramsOldestDumpsBeyondTheKept) {
  const std::vector<std::wstring> names = {
      L"MyApp-2026-12-17T134512-pid4242-health.dmp",
      L"MyApp-2026-12-15T090000-pid12-stop.dmp",
      L"myapp-2026-12-16T090000-pid13-MEMORY.dmp",  // the file system ignores case
      L"MyApp-2026-12-18T000000-pid9-stop.dmp",
      L"MyApp2-2026-12-01T000000-pid1-stop.dmp",    // another program
      L"MyApp-Service-2026-12-01T000000-pid1-stop.dmp",
      L"MyApp-2026-12-01T000000-pid1-crash.dmp",    // not a reason the host writes
      L"MyApp-2026-12-01T000000-pidx-stop.dmp",
      L"MyApp-2026-12-01T0000-pid1-stop.dmp",
      L"MyApp-2026-12-01T000000-pid1-stop.dmp.txt",
      L"MyApp-notes.dmp"};
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(IsDumpName(names[i], L"MyApp")) << i;
  for (size_t i = 4; i < names.size(); ++i)
    EXPECT_FALSE(IsDumpName(names[i], L"MyApp")) << testing::PrintToString(names[i]);

  const struct {
    DWORD keep;
    std::vector<std::wstring> deleted;
  } cases[] = {
      {1,
       {L"MyApp-2026-12-15T090000-pid12-stop.dmp", L"myapp-2026-12-16T090000-pid13-MEMORY.dmp",
        L"MyApp-2026-12-17T134512-pid4242-health.dmp"}},
      {3, {L"MyApp-2026-12-15T090000-pid12-stop.dmp"}},
      {4, {}},
      {1000, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DumpsBeyondKeep(names, L"MyApp", c.keep), c.deleted) << "keep " << c.keep;
}

// The fake MiniDumpWriteDump: what it was asked, and what it does.
struct FakeDump {
  std::atomic<int> calls{0};
  MINIDUMP_TYPE type = MiniDumpNormal;
  DWORD pid = 0;
  BOOL answer = TRUE;
  DWORD error = 0;
  HANDLE hold = nullptr;  // an event it waits for first (a dump that takes long)
  // The file was marked to go with its last handle while the dump was written, so that a host
  // that ends meanwhile leaves no half-written dump (Wine does so, but reports no mark).
  std::atomic<bool> marked_while_writing{false};
};
FakeDump* g_fake = nullptr;

BOOL WINAPI FakeMiniDumpWriteDump(HANDLE, DWORD pid, HANDLE file, MINIDUMP_TYPE type,
                                  PMINIDUMP_EXCEPTION_INFORMATION,
                                  PMINIDUMP_USER_STREAM_INFORMATION,
                                  PMINIDUMP_CALLBACK_INFORMATION) {
  ++g_fake->calls;
  g_fake->marked_while_writing =
      static_cast<testing_support::OsDouble&>(platform::Os()).MarkedForDeletion(file);
  g_fake->type = type;
  g_fake->pid = pid;
  if (g_fake->hold != nullptr) ::WaitForSingleObject(g_fake->hold, 10000);
  DWORD written = 0;
  ::WriteFile(file, "MDMP", 4, &written, nullptr);
  if (!g_fake->answer) ::SetLastError(g_fake->error);
  return g_fake->answer;
}

// Real files and processes; dbghelp.dll and the clock as the test sets them.
class DumpOs : public testing_support::OsDouble {
 public:
  std::wstring loaded;
  DWORD load_flags = 0;
  DWORD open_rights = 0;
  bool refuse_load = false, no_function = false, refuse_open = false;
  bool no_search_flags = false;  // Windows 7 without KB2533623
  bool refuse_mark = false, refuse_unmark = false;  // the file's deletion mark, set or cleared
  std::atomic<int> frees{0};

  BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                  DWORD size) override {
    if (info_class == FileDispositionInfo) {
      const bool mark = static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile != FALSE;
      if (mark ? refuse_mark : refuse_unmark) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
    }
    return OsDouble::SetFileInformationByHandle(file, info_class, info, size);
  }

  HMODULE LoadLibraryExW(const wchar_t* file, DWORD flags) override {
    loaded = file;
    load_flags = flags;
    if (no_search_flags && (flags & LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (refuse_load) {
      ::SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<HMODULE>(&g_fake);  // any value the fake knows
  }
  FARPROC GetProcAddress(HMODULE, const char* name) override {
    if (no_function || std::string(name) != "MiniDumpWriteDump") {
      ::SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&FakeMiniDumpWriteDump));
  }
  BOOL FreeLibrary(HMODULE) override {
    ++frees;
    return TRUE;
  }
  HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD id) override {
    open_rights = access;
    if (refuse_open) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    return RealWinApi::OpenProcess(access, inherit, id);
  }
  void GetSystemTimeAsFileTime(FILETIME* now) override {
    now->dwLowDateTime = static_cast<DWORD>(kInstant);
    now->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(kInstant) >> 32);
  }
};

class ProgramDumpWrite : public testing::Test {
 protected:
  ProgramDumpWrite() {
    g_fake = &fake_;
    ::CreateDirectoryW(folder_.c_str(), nullptr);
    settings_.Folder = folder_;
    settings_.Stem = L"MyApp";
    settings_.KeepFiles = 2;
  }
  ~ProgramDumpWrite() override {
    for (const auto& name : Files()) ::DeleteFileW((folder_ + L"\\" + name).c_str());
    ::RemoveDirectoryW(folder_.c_str());
    g_fake = nullptr;
  }
  std::vector<std::wstring> Files() const { return testing_support::FilesIn(folder_); }
  void Touch(const std::wstring& name) {
    HANDLE file = ::CreateFileW((folder_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
  }
  std::wstring Expected() const {
    return L"MyApp-2026-12-17T134512-pid" + std::to_wstring(::GetCurrentProcessId()) +
           L"-health.dmp";
  }

  FakeDump fake_;
  DumpOs os_;
  const std::wstring folder_ = testing_support::UniqueTempPath(L"dumps");
  DumpSettings settings_;
};

// A dump due loads dbghelp.dll by its System32 path, asks for the program with only what a
// dump reads, names the file, and leaves the newest KeepFiles dumps of the program and nothing
// else touched.
TEST_F(ProgramDumpWrite, WritesTheNamedFileAndKeepsTheNewest) {
  Touch(L"MyApp-2026-12-01T000000-pid1-stop.dmp");
  Touch(L"MyApp-2026-12-02T000000-pid2-memory.dmp");
  Touch(L"Other-2026-12-01T000000-pid1-stop.dmp");
  Touch(L"MyApp-notes.txt");
  platform::ScopedWinApi scope(os_);
  for (bool full : {false, true}) {
    settings_.FullMemory = full;
    const DumpResult result = WriteProgramDump(::GetCurrentProcess(), settings_, DumpReason::Health);
    ASSERT_EQ(result.Error, 0u) << testing::PrintToString(result.Step);
    EXPECT_EQ(result.File, folder_ + L"\\" + Expected());
    DWORD expected_type = MiniDumpWithHandleData | MiniDumpWithThreadInfo |
                          MiniDumpWithUnloadedModules | (full ? MiniDumpWithFullMemory : 0);
    EXPECT_EQ(static_cast<DWORD>(fake_.type), expected_type);
    EXPECT_EQ(fake_.pid, ::GetCurrentProcessId());
    EXPECT_TRUE(fake_.marked_while_writing) << "a dump not yet complete goes with the host";
    if (!full) ::DeleteFileW(result.File.c_str());  // the second run's name is the same
  }
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(os_.loaded, std::wstring(system) + L"\\dbghelp.dll");
  EXPECT_EQ(os_.load_flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
  EXPECT_EQ(os_.open_rights, static_cast<DWORD>(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ |
                                                PROCESS_DUP_HANDLE));
  EXPECT_EQ(Files(), (std::vector<std::wstring>{L"MyApp-2026-12-02T000000-pid2-memory.dmp",
                                                Expected(), L"MyApp-notes.txt",
                                                L"Other-2026-12-01T000000-pid1-stop.dmp"}));
  EXPECT_EQ(testing_support::ReadFileBytes(folder_ + L"\\" + Expected()), "MDMP");
}

// Each step that can fail says which it was, with the system's code, leaves no file behind and
// never overwrites one that was there; the program's older dumps stay.
// Where the system does not know the search flags, dbghelp.dll is still loaded by its full path.
TEST_F(ProgramDumpWrite, WithoutTheSearchFlagsTheFullPathIsLoadedAsBefore) {
  os_.no_search_flags = true;
  platform::ScopedWinApi scope(os_);
  const DumpResult result = WriteProgramDump(::GetCurrentProcess(), settings_, DumpReason::Health);
  ASSERT_EQ(result.Error, 0u) << testing::PrintToString(result.Step);
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(os_.loaded, std::wstring(system) + L"\\dbghelp.dll");
  EXPECT_EQ(os_.load_flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
}

TEST_F(ProgramDumpWrite, FailuresNameTheStepAndLeaveNoFile) {
  Touch(L"MyApp-2026-12-01T000000-pid1-stop.dmp");
  struct Case {
    const char* name;
    void (*set)(DumpOs&, FakeDump&);
    const wchar_t* step;
    DWORD error;
  } cases[] = {
      {"dbghelp.dll refused", [](DumpOs& os, FakeDump&) { os.refuse_load = true; },
       L"loading dbghelp.dll", ERROR_MOD_NOT_FOUND},
      {"no MiniDumpWriteDump", [](DumpOs& os, FakeDump&) { os.no_function = true; },
       L"finding MiniDumpWriteDump", ERROR_PROC_NOT_FOUND},
      {"the program cannot be opened", [](DumpOs& os, FakeDump&) { os.refuse_open = true; },
       L"opening the program", ERROR_ACCESS_DENIED},
      {"the dump fails half-written",
       [](DumpOs&, FakeDump& fake) {
         fake.answer = FALSE;
         fake.error = ERROR_PARTIAL_COPY;
       },
       L"writing the dump", ERROR_PARTIAL_COPY},
      {"an HRESULT from the dump",
       [](DumpOs&, FakeDump& fake) {
         fake.answer = FALSE;
         fake.error = static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
       },
       L"writing the dump", ERROR_DISK_FULL},
      // Without the mark, a host that ended during the dump would leave half a file.
      {"the file cannot be marked for deletion",
       [](DumpOs& os, FakeDump&) { os.refuse_mark = true; },
       L"marking the file for deletion until it is written", ERROR_ACCESS_DENIED},
      {"the mark cannot be cleared from the written file",
       [](DumpOs& os, FakeDump&) { os.refuse_unmark = true; }, L"keeping the written file",
       ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    DumpOs os;
    FakeDump fake;
    g_fake = &fake;
    c.set(os, fake);
    platform::ScopedWinApi scope(os);
    const DumpResult result = WriteProgramDump(::GetCurrentProcess(), settings_, DumpReason::Health);
    EXPECT_EQ(result.Step, c.step) << c.name;
    EXPECT_EQ(result.Error, c.error) << c.name;
    EXPECT_EQ(Files(), std::vector<std::wstring>{L"MyApp-2026-12-01T000000-pid1-stop.dmp"})
        << c.name;
    EXPECT_EQ(os.frees.load(), os.refuse_load ? 0 : 1) << c.name;
  }
  // A file already at the name (or a link there) is never written through.
  g_fake = &fake_;
  Touch(Expected());
  platform::ScopedWinApi scope(os_);
  const DumpResult result = WriteProgramDump(::GetCurrentProcess(), settings_, DumpReason::Health);
  EXPECT_EQ(result.Step, L"creating the file");
  EXPECT_EQ(result.Error, static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(fake_.calls.load(), 0);
  EXPECT_EQ(testing_support::ReadFileBytes(folder_ + L"\\" + Expected()), "");
}

// A dump that takes longer than its time is given up: the caller goes on at the limit, and the
// file goes once the writing ends (or with the host, which the mark on it makes sure of). While
// that writing still runs, dbghelp.dll is not entered again: the next dump is skipped, said so.
TEST_F(ProgramDumpWrite, ADumpOverItsTimeIsGivenUpAndItsFileDeleted) {
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  fake_.hold = release;
  settings_.TimeLimit = 200;
  platform::ScopedWinApi scope(os_);
  const DumpResult result = WriteProgramDump(::GetCurrentProcess(), settings_, DumpReason::Stop);
  EXPECT_EQ(result.Error, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result.Step, L"writing the dump within its time");
  EXPECT_TRUE(fake_.marked_while_writing);

  const DumpResult next = WriteProgramDump(::GetCurrentProcess(), settings_, DumpReason::Health);
  EXPECT_EQ(next.Error, static_cast<DWORD>(ERROR_BUSY));
  EXPECT_EQ(next.Step, L"waiting for an earlier dump that is still being written");
  EXPECT_EQ(fake_.calls.load(), 1);
  EXPECT_EQ(Files().size(), 1u) << "no file for the skipped dump";

  ::SetEvent(release);
  for (int i = 0; i < 100 && !Files().empty(); ++i) ::Sleep(50);
  EXPECT_TRUE(Files().empty());
  for (int i = 0; i < 100 && os_.frees == 0; ++i) ::Sleep(50);
  EXPECT_EQ(os_.frees.load(), 1) << "dbghelp.dll is let go once the writing ends";
  // Then the next dump is written again.
  fake_.hold = nullptr;
  DumpResult later = WriteProgramDump(::GetCurrentProcess(), settings_, DumpReason::Health);
  for (int i = 0; i < 100 && later.Error == ERROR_BUSY; ++i) {
    ::Sleep(20);
    later = WriteProgramDump(::GetCurrentProcess(), settings_, DumpReason::Health);
  }
  EXPECT_EQ(later.Error, 0u) << testing::PrintToString(later.Step);
  EXPECT_EQ(Files(), std::vector<std::wstring>{Expected()});
  ::CloseHandle(release);
}

// The real dbghelp.dll of the system writes a minidump of a running program.
TEST(ProgramDumpReal, TheSystemsDbghelpWritesAMinidump) {
  testing_support::Child child = testing_support::StartTestChild(L"");
  const std::wstring folder = testing_support::UniqueTempPath(L"real-dumps");
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  DumpSettings settings;
  settings.Folder = folder;
  settings.Stem = L"testchild";
  settings.TimeLimit = 120000;  // the time is not the point here
  const DumpResult result = WriteProgramDump(child.process.Get(), settings, DumpReason::Stop);
  ::TerminateProcess(child.process.Get(), 1);
  EXPECT_EQ(result.Error, 0u) << testing::PrintToString(result.Step);
  const auto bytes = testing_support::ReadFileBytes(result.File);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->substr(0, 4), "MDMP");
  ::DeleteFileW(result.File.c_str());
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace host
