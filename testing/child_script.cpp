/*
 * Gives tests what they need to run helper processes and look at what those leave behind: paths
 * beside the test executable, names that do not collide, file and folder readers, and waits. A
 * test typically makes a unique name, passes it to StartTestChild in the arguments, and then waits
 * on a named event or reads a report file. Failures come back as empty or sentinel results; only a
 * child that does not start is also recorded as a test failure.
 */
#include "testing/child_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

namespace testing_support {

// The result has no trailing separator, so callers add their own: C:\out\tests.exe gives C:\out.
std::wstring ExeDirectory() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::wstring TestChildPath() { return ExeDirectory() + L"\\testchild.exe"; }
std::wstring HostPath() { return ExeDirectory() + L"\\vexKeplow.exe"; }

// The process id separates test processes running at once, the tick count a later process that
// gets the same id, and the counter calls within one tick. The counter is atomic, so threads may
// call this together.
std::wstring UniqueName(const std::wstring& stem) {
  static std::atomic<unsigned> counter{0};
  return L"vexKeplow-" + stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
}

std::wstring UniqueTempPath(const std::wstring& stem) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  // GetTempPathW returns a folder that ends in a backslash, so none is added. The file itself is
  // not created.
  return std::wstring(folder) + UniqueName(stem) + L".txt";
}

// nullopt means that the file could not be opened; an empty file gives an empty string, so a test
// can tell the two apart.
std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  // Sharing everything lets this read a file that another process still holds open for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  std::vector<char> chunk(1 << 20);
  DWORD read = 0;
  while (ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr) && read)
    bytes.append(chunk.data(), read);
  CloseHandle(file);
  return bytes;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found = {};
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    // The attribute test also drops the "." and ".." entries.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  // The order of enumeration depends on the file system; sorting lets tests compare against a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::wstring> ReadLines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  std::istringstream stream(bytes);
  for (std::string line; std::getline(stream, line);) {
    // The first call only measures. The length is passed explicitly, so no terminator is counted;
    // an empty line measures 0 and stays an empty string.
    const int size = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                         nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), size);
    lines.push_back(wide);
  }
  return lines;
}

Child StartTestChild(const std::wstring& arguments) {
  // Only the program's path is quoted here; arguments go in as given, so the caller quotes any
  // that contain spaces.
  std::wstring command_line = L"\"" + TestChildPath() + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  Child child;
  // The test's subject is not the start: Wine's rare start fault is met by starting again.
  DWORD error = ERROR_SUCCESS;
  for (int start = 0; start < kStartsAgainstWinesRareFault; ++start) {
    // CreateProcessW may write to the command line, hence the modifiable string.
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = GetLastError();
    // Any other error is final at once, so a missing testchild.exe is reported without further
    // tries.
    if (error != kWineRareStartFailure) break;
  }
  if (error != ERROR_SUCCESS) {
    ADD_FAILURE() << "testchild.exe did not start, error " << error;
    return child;
  }
  CloseHandle(info.hThread);
  child.process.Reset(info.hProcess);
  child.id = info.dwProcessId;
  return child;
}

// Rebuilds a child's identity from key=value lines. Unknown lines are skipped, and the last of a
// repeated key wins.
ReportedChild ReadChildReport(const std::wstring& report_path) {
  ReportedChild child;
  for (const auto& line : ReadLines(report_path)) {
    if (line.rfind(L"pid=", 0) == 0) child.id = std::wcstoul(line.c_str() + 4, nullptr, 10);
    if (line.rfind(L"cmdline=", 0) == 0) child.command_line = line.substr(8);
    if (line.rfind(L"grandchild=", 0) == 0)
      child.grandchild = std::wcstoul(line.c_str() + 11, nullptr, 10);
  }
  // Without a pid line the id stays 0 and no process is opened. The open goes by id, so the child
  // must still exist when its report is read.
  if (child.id != 0)
    child.process.Reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION |
                                        PROCESS_TERMINATE,
                                    FALSE, child.id));
  return child;
}

// One deadline covers both waiting for the event to exist and waiting for it to be set: with 500
// ms, an event found after 120 leaves at most 380. A limit of 0 still makes one attempt.
bool WaitForNamedEvent(const std::wstring& name, DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str())) {
      const ULONGLONG now = GetTickCount64();
      // The values are unsigned, so a deadline already passed must become 0 and not wrap to a huge
      // wait.
      const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
      const bool set = WaitForSingleObject(event, left) == WAIT_OBJECT_0;
      CloseHandle(event);
      return set;
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

// 0xFFFFFFFF stands for a failed query; a process still running gives STILL_ACTIVE (259), so wait
// for its end first.
DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  return GetExitCodeProcess(process, &code) ? code : 0xFFFFFFFF;
}

}  // namespace testing_support
