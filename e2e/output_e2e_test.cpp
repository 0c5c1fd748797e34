// The program's surroundings as the SCM runs the built host: its working folder, and its
// standard output and error kept in files that rotate. The test child prints numbered lines,
// so every check can tell a lost, doubled or misplaced line.
#include <windows.h>
// psapi.h needs windows.h before it.
#include <gtest/gtest.h>
#include <psapi.h>
#include <winioctl.h>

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
  std::vector<std::wstring> Names() const { return testing_support::FilesIn(path_); }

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

// Both new values through the SCM: every line starts with a time of the ISO form with its
// offset (+00:00 under Wine) and is otherwise as printed; rotation by the minute with pieces of
// 1 KiB leaves names that, read in order, give every line once.
TEST(OutputE2E, TimedLinesInFilesRotatedByTimeKeepEveryLineOnceInOrder) {
  constexpr unsigned kLines = 300;
  TempFolder folder(L"timed");
  ChildService s(L"outTimed");
  s.service->SetApplication(
      s.ChildCommandLine(L"--print " + std::to_wstring(kLines) + L" --exit-after 0"));
  s.service->SetText(L"OutputFile", folder / L"out.log");
  s.service->SetNumber(L"OutputTimestamps", 1);
  s.service->SetNumber(L"OutputRotateMinutes", 1);
  s.service->SetNumber(L"OutputRotateBytes", 1024);
  s.service->SetNumber(L"OutputKeepFiles", 100);
  ASSERT_TRUE(s.service->Start());
  EXPECT_EQ(s.service->WaitForHostExit(), kChildCode);
  std::string all;
  const auto names = folder.Names();
  ASSERT_GE(names.size(), 2u) << "no piece was cut";
  EXPECT_EQ(names.back(), L"out.log");
  for (const auto& name : names) {
    if (name != L"out.log") {
      EXPECT_TRUE(name.rfind(L"out.", 0) == 0 && name.find(L'T') == 14)
          << testing::PrintToString(name);  // out.yyyy-mm-ddTHHMM[.NNN].log
    }
    all += ReadBytes(folder / name);
  }
  std::string untimed;
  size_t at = 0;
  while (at < all.size()) {
    const size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end == std::string::npos ? end : end + 1 - at);
    ASSERT_GT(line.size(), 30u) << line;
    EXPECT_EQ(line.substr(23, 7), "+00:00 ") << line;
    EXPECT_EQ(line[10], 'T') << line;
    untimed += line.substr(30);
    at = end == std::string::npos ? all.size() : end + 1;
  }
  EXPECT_EQ(untimed, Printed(kLines, true, true));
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

// A reader (a real second process) holds out.log.1 without delete sharing while the program
// writes: no old file moves or goes, the current file grows past the size, and it rotates at
// the first threshold after the reader lets go. Every line stays, once, in order.
TEST(OutputE2E, AReaderHoldingAnOldFileDelaysTheRotationAndLosesNothing) {
  constexpr unsigned kLines = 300;  // about 4.8 KB, at least 3 s
  TempFolder folder(L"held");
  const std::string old_files = "old 2\nold 1\n";
  {
    std::FILE* out = _wfopen((folder / L"out.log.2").c_str(), L"wb");
    std::FILE* out1 = _wfopen((folder / L"out.log.1").c_str(), L"wb");
    ASSERT_TRUE(out && out1);
    std::fputs("old 2\n", out);
    std::fputs("old 1\n", out1);
    std::fclose(out);
    std::fclose(out1);
  }
  const std::wstring held_ready = testing_support::UniqueName(L"held-ready");
  testing_support::Child reader = testing_support::StartTestChild(
      L"--hold \"" + folder / L"out.log.1" + L"\" --ready " + held_ready);
  ASSERT_TRUE(testing_support::WaitForNamedEvent(held_ready, 15000));
  ChildService s(L"outHeld");
  s.service->SetApplication(s.ChildCommandLine(L"--print " + std::to_wstring(kLines) +
                                               L" --print-interval 10 --exit-after 0"));
  s.service->SetText(L"OutputFile", folder / L"out.log");
  s.service->SetNumber(L"OutputRotateBytes", 1024);
  s.service->SetNumber(L"OutputKeepFiles", 3);
  ASSERT_TRUE(s.service->Start());
  // Two thresholds pass while the reader holds ".1".
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (ReadBytes(folder / L"out.log").size() < 2100 && GetTickCount64() < deadline) Sleep(10);
  const std::string so_far = ReadBytes(folder / L"out.log");
  EXPECT_GE(so_far.size(), 2100u) << "the program did not write enough";
  EXPECT_EQ(so_far, Printed(kLines, true, true).substr(0, so_far.size()));
  EXPECT_EQ(ReadBytes(folder / L"out.log.1"), "old 1\n");
  EXPECT_EQ(ReadBytes(folder / L"out.log.2"), "old 2\n") << "an old file moved";
  EXPECT_FALSE(Exists(folder / L"out.log.3")) << "an old file moved";
  TerminateProcess(reader.process.Get(), 0);
  WaitForSingleObject(reader.process.Get(), 5000);
  EXPECT_EQ(s.service->WaitForHostExit(), kChildCode);
  // Rotated again once it could, with three old files kept at most: the oldest lines are gone
  // by the number kept, and only them.
  DWORD count = 0;
  const std::string kept = Concatenated(folder, L"out.log", &count);
  const std::string everything = old_files + Printed(kLines, true, true);
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(ReadBytes(folder / L"out.log.1") == "old 1\n") << "never rotated after release";
  ASSERT_LE(kept.size(), everything.size());
  EXPECT_EQ(kept, everything.substr(everything.size() - kept.size()));
}

// Without rotation an administrator renames the live file aside: a new file appears at the
// configured name and takes every later line; the renamed one holds those before, and can be
// deleted. (Wine deletes a file only when its last handle closes and shows no delete-pending
// state, so a deleted live file is shown through the platform seam.)
TEST(OutputE2E, ALiveFileRenamedAsideIsFollowedByANewFile) {
  constexpr unsigned kLines = 300;
  TempFolder folder(L"renamed");
  ChildService s(L"outRenamed");
  s.service->SetApplication(s.ChildCommandLine(L"--print " + std::to_wstring(kLines) +
                                               L" --print-interval 10 --exit-after 0"));
  const std::wstring live = folder / L"out.log", aside = folder / L"aside.log";
  s.service->SetText(L"OutputFile", live);
  ASSERT_TRUE(s.service->Start());
  ULONGLONG deadline = GetTickCount64() + 15000;
  while (ReadBytes(live).size() < 200 && GetTickCount64() < deadline) Sleep(10);
  ASSERT_TRUE(MoveFileExW(live.c_str(), aside.c_str(), 0)) << GetLastError();
  deadline = GetTickCount64() + 5000;
  while (!Exists(live) && GetTickCount64() < deadline) Sleep(10);
  EXPECT_TRUE(Exists(live)) << "no new file";
  const std::string before = ReadBytes(aside);
  EXPECT_TRUE(DeleteFileW(aside.c_str())) << GetLastError();
  EXPECT_EQ(s.service->WaitForHostExit(), kChildCode);
  EXPECT_FALSE(Exists(aside));
  const std::string after = ReadBytes(live);
  EXPECT_FALSE(after.empty());
  EXPECT_TRUE(before + after == Printed(kLines, true, true)) << "lost or doubled lines";
}

// Makes Name a link to the folder Target: a directory symbolic link, else a junction, else under
// Wine (which supports neither) a Unix symbolic link, which Wine shows as a reparse point.
// False when none can be made here.
bool RunUnix(const std::vector<std::wstring>& arguments, const std::function<bool()>& done);
std::wstring UnixName(const std::wstring& name);

bool MakeFolderLink(const std::wstring& name, const std::wstring& target) {
  auto is_link = [&] {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  if (CreateSymbolicLinkW(name.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && is_link())
    return true;
  if (CreateDirectoryW(name.c_str(), nullptr)) {
    HANDLE folder = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // A mount point's reparse data: the substitute name, then an empty print name.
    const std::wstring substitute = L"\\??\\" + target;
    const WORD bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    std::vector<BYTE> data(8 + 8 + bytes + 2 * sizeof(wchar_t));
    auto put16 = [&](size_t at, WORD value) { memcpy(&data[at], &value, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&data[0], &tag, 4);
    put16(4, static_cast<WORD>(data.size() - 8));
    put16(8, 0);
    put16(10, bytes);
    put16(12, static_cast<WORD>(bytes + sizeof(wchar_t)));
    put16(14, 0);
    memcpy(&data[16], substitute.c_str(), bytes);
    DWORD returned = 0;
    const bool made = folder != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                                      static_cast<DWORD>(data.size()), nullptr, 0, &returned,
                                      nullptr);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    if (made && is_link()) return true;
    RemoveDirectoryW(name.c_str());
  }
  const std::wstring unix_name = UnixName(name), unix_target = UnixName(target);
  return !unix_name.empty() && !unix_target.empty() &&
         RunUnix({L"/bin/ln", L"-s", unix_target, unix_name}, is_link);
}

// Under Wine: the Unix path of a Windows name; empty elsewhere.
std::wstring UnixName(const std::wstring& name) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return L"";
  char* unix_name = to_unix(name.c_str());
  if (unix_name == nullptr) return L"";
  std::wstring wide(unix_name, unix_name + strlen(unix_name));  // ASCII temporary paths
  HeapFree(GetProcessHeap(), 0, unix_name);
  return wide;
}

// Under Wine: starts a Unix program (Wine runs ELF executables too, but gives no handle to
// wait on) and waits up to 5 s for Done.
bool RunUnix(const std::vector<std::wstring>& arguments, const std::function<bool()>& done) {
  std::wstring command_line;
  for (const auto& argument : arguments) command_line += L"\"" + argument + L"\" ";
  std::wstring program = L"Z:" + arguments[0];
  std::replace(program.begin(), program.end(), L'/', L'\\');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info))
    return false;
  if (info.hThread) CloseHandle(info.hThread);
  if (info.hProcess) CloseHandle(info.hProcess);
  for (int i = 0; i < 500 && !done(); ++i) Sleep(10);
  return done();
}

// A configured file that is a link (here to a folder, the kind Wine can show) fails the start
// with ERROR_CANT_ACCESS_FILE; the program never starts and nothing is written where it leads.
TEST(OutputE2E, ALinkAsTheOutputFileFailsTheStart) {
  TempFolder folder(L"link");
  const std::wstring target = folder / L"target", link = folder / L"out.log";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  if (!MakeFolderLink(link, target)) {
    RemoveDirectoryW(target.c_str());
    GTEST_SKIP() << "no symbolic link or junction can be made here";
  }
  ChildService s(L"outLink");
  s.service->SetApplication(s.ChildCommandLine(L"--print 10 --exit-after 0"));
  s.service->SetText(L"OutputFile", link);
  ASSERT_TRUE(s.service->Start());
  EXPECT_EQ(s.service->WaitForHostExit(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
  EXPECT_FALSE(Exists(s.report)) << "the child was started";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((target + L"\\*").c_str(), &found);
  unsigned entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do ++entries;
    while (FindNextFileW(search, &found));
    FindClose(search);
  }
  EXPECT_LE(entries, 2u) << "something was written through the link";  // "." and ".."
  if (const std::wstring unix_link = UnixName(link); !unix_link.empty())
    RunUnix({L"/bin/rm", unix_link}, [&] { return !Exists(link); });
  else
    RemoveDirectoryW(link.c_str());
  RemoveDirectoryW(target.c_str());
}

}  // namespace
