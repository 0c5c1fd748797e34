// The program's surroundings as the SCM runs the built host: its working folder, and its
// standard output and error kept in files that rotate. The test child prints numbered lines,
// so every check can tell a lost, doubled or misplaced line.
#include <windows.h>
// psapi.h needs windows.h before it.
#include <gtest/gtest.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/child_service.h"
#include "e2e/test_service.h"
#include "testing/child_script.h"

namespace {

using e2e::ChildService;
using e2e::EndedChildCode;
using e2e::ReportedChild;

constexpr DWORD kChildCode = 7;  // the test child's own exit code

// A folder of its own for one case's files, removed with everything in it afterwards.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& stem) : path_(testing_support::UniqueTempPath(stem)) {
    path_.resize(path_.size() - 4);  // no ".txt"
    EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr)) << GetLastError();
  }
  ~TempFolder() {
    for (const auto& name : Names()) DeleteFileW((path_ + L"\\" + name).c_str());
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }
  const std::wstring& Path() const { return path_; }
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::wstring path_;
};

// The whole file, read as another process would while the host may still write it.
std::string ReadBytes(const std::wstring& path) {
  return testing_support::ReadFileBytes(path).value_or("");
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What --print N writes: to one stream, or to both through one file in the order written.
std::string Printed(unsigned lines, bool out, bool err) {
  std::string text;
  for (unsigned i = 1; i <= lines; ++i) {
    if (out) text += "out " + std::to_string(i) + "\n";
    if (err) text += "err " + std::to_string(i) + "\n";
  }
  return text;
}

// What --flood BYTES writes.
std::string Flooded(unsigned long long bytes) {
  std::string text;
  text.reserve(static_cast<size_t>(bytes));
  char line[17];
  for (unsigned long long n = 1; n <= bytes / 16; ++n) {
    snprintf(line, sizeof line, "f%014llu\n", n);
    text.append(line, 16);
  }
  return text;
}

// The rotated files oldest first, then the current one, as one text.
std::string Concatenated(const TempFolder& folder, const std::wstring& name, DWORD* old_files) {
  std::string text;
  DWORD count = 0;
  for (DWORD n = 200; n >= 1; --n)
    if (Exists(folder / (name + L"." + std::to_wstring(n)))) {
      ++count;
      text += ReadBytes(folder / (name + L"." + std::to_wstring(n)));
    }
  if (old_files) *old_files = count;
  return text + ReadBytes(folder / name);
}

TEST(OutputE2E, LinesArriveInOrderInTheFilesOfTheirStreams) {
  constexpr unsigned kLines = 300;
  struct Case {
    const wchar_t* label;
    bool output_file, error_file;
    std::string expected_out, expected_err;
  } cases[] = {
      {L"both streams in OutputFile", true, false, Printed(kLines, true, true), ""},
      {L"standard error in ErrorFile", true, true, Printed(kLines, true, false),
       Printed(kLines, false, true)},
      {L"only ErrorFile", false, true, "", Printed(kLines, false, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.label)));
    TempFolder folder(L"streams");
    ChildService s(L"outStreams");
    // The child ends by itself right after its last line: what is still in the pipes then
    // must reach the files before the host ends.
    s.service->SetApplication(
        s.ChildCommandLine(L"--print " + std::to_wstring(kLines) + L" --exit-after 0"));
    if (c.output_file) s.service->SetText(L"OutputFile", folder / L"out.log");
    if (c.error_file) s.service->SetText(L"ErrorFile", folder / L"err.log");
    ASSERT_TRUE(s.service->Start());
    EXPECT_EQ(s.service->WaitForHostExit(), kChildCode);
    EXPECT_EQ(ReadBytes(folder / L"out.log"), c.expected_out);
    EXPECT_EQ(Exists(folder / L"out.log"), c.output_file);
    EXPECT_EQ(ReadBytes(folder / L"err.log"), c.expected_err);
  }
}

TEST(OutputE2E, RotationKeepsEveryLineOnceAndAtMostTheOldFilesAsked) {
  constexpr unsigned kLines = 500;  // about 7.5 KB: seven thresholds of 1024 bytes
  const std::string printed = Printed(kLines, true, true);
  for (const DWORD keep : {100u, 2u}) {
    SCOPED_TRACE("OutputKeepFiles " + std::to_string(keep));
    TempFolder folder(L"rotation");
    ChildService s(L"outRotate");
    s.service->SetApplication(
        s.ChildCommandLine(L"--print " + std::to_wstring(kLines) + L" --exit-after 0"));
    s.service->SetText(L"OutputFile", folder / L"out.log");
    s.service->SetNumber(L"OutputRotateBytes", 1024);
    s.service->SetNumber(L"OutputKeepFiles", keep);
    ASSERT_TRUE(s.service->Start());
    EXPECT_EQ(s.service->WaitForHostExit(), kChildCode);
    DWORD old_files = 0;
    const std::string kept = Concatenated(folder, L"out.log", &old_files);
    EXPECT_LE(old_files, keep);
    EXPECT_EQ(folder.Names().size(), old_files + 1) << "a file outside the numbering";
    for (DWORD n = 1; n <= old_files; ++n) {
      const std::string old = ReadBytes(folder / (L"out.log." + std::to_wstring(n)));
      // Cut at the line end that reaches the size: past it by less than one line.
      EXPECT_LT(old.size(), 1024u + 9) << n;
      EXPECT_TRUE(!old.empty() && old.back() == '\n') << "file " << n << " not cut at a line end";
    }
    if (keep == 100) {
      EXPECT_GE(old_files, 6u);
      EXPECT_EQ(kept, printed);  // none lost, none doubled, in order
    } else {
      EXPECT_EQ(old_files, keep);
      ASSERT_LE(kept.size(), printed.size());
      EXPECT_EQ(kept, printed.substr(printed.size() - kept.size())) << "not the newest lines";
      EXPECT_EQ(kept.front() == 'o' || kept.front() == 'e', true) << "starts inside a line";
    }
  }
}

TEST(OutputE2E, FilesCanBeRenamedAndDeletedWhileTheServiceWrites) {
  TempFolder folder(L"admin");
  ChildService s(L"outAdmin");
  s.service->SetApplication(s.ChildCommandLine(L"--print 400 --print-interval 5 --exit-after 0"));
  s.service->SetText(L"OutputFile", folder / L"out.log");
  s.service->SetNumber(L"OutputRotateBytes", 1024);
  s.service->SetNumber(L"OutputKeepFiles", 100);
  ASSERT_TRUE(s.service->Start());
  const ULONGLONG deadline = GetTickCount64() + 15000;
  while (!Exists(folder / L"out.log.2") && GetTickCount64() < deadline) Sleep(10);
  ASSERT_TRUE(Exists(folder / L"out.log.2")) << "no rotation while the child printed";
  // An administrator moves the file being written aside and deletes it, and deletes an old one.
  // Each rotation renames every file, so a name may be missing for a moment: tried a few times.
  auto soon = [](const std::function<BOOL()>& operation) {
    for (int attempt = 0; attempt < 100; ++attempt, Sleep(2))
      if (operation()) return true;
    return false;
  };
  const std::wstring current = folder / L"out.log", aside = folder / L"aside.log";
  EXPECT_TRUE(soon([&] { return MoveFileExW(current.c_str(), aside.c_str(), 0); }))
      << GetLastError();
  EXPECT_TRUE(DeleteFileW(aside.c_str())) << GetLastError();
  EXPECT_TRUE(soon([&] {
    for (const auto& name : folder.Names())
      if (name.rfind(L"out.log.", 0) == 0 && DeleteFileW((folder / name).c_str())) return TRUE;
    return FALSE;
  })) << GetLastError();
  EXPECT_EQ(s.service->WaitForHostExit(), kChildCode) << "the host did not run to the child's end";
  // What was written after the next threshold arrives again; nothing is there twice.
  const std::string last = ReadBytes(current);
  EXPECT_TRUE(last.size() >= 8 && last.substr(last.size() - 8) == "err 400\n") << last;
  std::set<std::string> seen;
  for (const auto& name : folder.Names()) {
    const std::string text = ReadBytes(folder / name);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_TRUE(seen.insert(text.substr(start, end - start)).second)
          << "doubled: " << text.substr(start, end - start);
  }
}

TEST(OutputE2E, WorkingDirectoryIsTheChildsCurrentFolder) {
  TempFolder folder(L"cwd");
  ChildService s(L"outCwd");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  s.service->SetText(L"WorkingDirectory", folder.Path());
  ASSERT_TRUE(s.service->Start());
  ReportedChild child = s.AwaitChild();
  std::wstring reported;
  for (const auto& line : testing_support::ReadLines(s.report))
    if (line.rfind(L"cwd=", 0) == 0) reported = line.substr(4);
  while (!reported.empty() && reported.back() == L'\\') reported.pop_back();
  EXPECT_EQ(_wcsicmp(reported.c_str(), folder.Path().c_str()), 0) << reported;
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), kChildCode);
}

// The code the system gives for a start in a folder that does not exist.
DWORD SystemCodeForMissingFolder(const std::wstring& folder) {
  std::wstring command_line = L"\"" + testing_support::TestChildPath() + L"\" --exit-after 0";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     folder.c_str(), &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
  }
  return GetLastError();
}

TEST(OutputE2E, UnusableSurroundingsFailTheStartWithTheirCode) {
  TempFolder folder(L"fail");
  const std::wstring missing = folder / L"no-such-folder";
  const DWORD missing_folder_code = SystemCodeForMissingFolder(missing);
  ASSERT_NE(missing_folder_code, 0u);
  struct Case {
    const wchar_t* value;
    std::wstring text;
    DWORD code;
  } cases[] = {
      {L"WorkingDirectory", missing, missing_folder_code},
      {L"OutputFile", missing + L"\\out.log", ERROR_PATH_NOT_FOUND},
      {L"ErrorFile", missing + L"\\err.log", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.value)));
    ChildService s(L"outFail");
    s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
    s.service->SetText(c.value, c.text);
    ASSERT_TRUE(s.service->Start());
    EXPECT_EQ(s.service->WaitForHostExit(), c.code);
    EXPECT_FALSE(Exists(s.report)) << "the child was started";
  }
  ChildService s(L"outOrphan");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  s.service->SetNumber(L"OutputRotateBytes", 4096);  // no file to rotate
  ASSERT_TRUE(s.service->Start());
  EXPECT_EQ(s.service->WaitForHostExit(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

// The flood's size: VEX_OUTPUT_FLOOD_MIB, 100 MiB unless set.
unsigned long long FloodBytes() {
  const char* mib = std::getenv("VEX_OUTPUT_FLOOD_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 100ull) << 20;
}

TEST(OutputE2E, FloodArrivesWholeWhileTheHostsMemoryStaysFlat) {
  const unsigned long long bytes = FloodBytes();
  TempFolder folder(L"flood");
  ChildService s(L"outFlood");
  s.service->SetApplication(
      s.ChildCommandLine(L"--flood " + std::to_wstring(bytes) + L" --exit-after 0"));
  s.service->SetText(L"OutputFile", folder / L"out.log");
  ASSERT_TRUE(s.service->Start());
  HANDLE host =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, s.service->HostId());
  ASSERT_NE(host, nullptr);
  SIZE_T first = 0, highest = 0;
  const ULONGLONG began = GetTickCount64();
  while (WaitForSingleObject(s.service->HostProcess(), 20) == WAIT_TIMEOUT) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(host, &counters, sizeof counters)) continue;
    if (first == 0) first = counters.WorkingSetSize;
    highest = std::max(highest, counters.WorkingSetSize);
    if (GetTickCount64() - began > 120000) break;
  }
  CloseHandle(host);
  EXPECT_EQ(s.service->WaitForHostExit(), kChildCode);
  const std::string written = ReadBytes(folder / L"out.log");
  EXPECT_EQ(written.size(), bytes / 16 * 16);
  EXPECT_TRUE(written == Flooded(bytes)) << "the bytes differ from what the child wrote";
  printf(
      "flood of %llu MiB in %llu ms: host working set %zu KiB at the first sample, %zu KiB "
      "at most\n",
      bytes >> 20, GetTickCount64() - began, first >> 10, highest >> 10);
  ASSERT_GT(first, 0u) << "the host's memory could not be read";
  EXPECT_LT(highest - first, SIZE_T{8} << 20) << "the host's memory grew with the output";
}

TEST(OutputE2E, StopRightAfterTheOutputLosesNothing) {
  constexpr unsigned long long kBytes = 4ull << 20;
  TempFolder folder(L"stop");
  ChildService s(L"outStop");
  // The child floods, then makes its window and sets its ready event: the stop arrives while
  // the last blocks are still in the pipe.
  s.service->SetApplication(
      s.ChildCommandLine(L"--flood " + std::to_wstring(kBytes) + L" --windows 1"));
  s.service->SetText(L"OutputFile", folder / L"out.log");
  ASSERT_TRUE(s.service->Start());
  ReportedChild child = s.AwaitChild();
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), kChildCode);
  EXPECT_TRUE(ReadBytes(folder / L"out.log") == Flooded(kBytes));
}

}  // namespace
