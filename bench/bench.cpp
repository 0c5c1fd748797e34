// The benchmark driver: runs each host under test as a real service of the prefix's SCM with
// the same child, interleaved (the order turns by one each repetition), and writes a Markdown
// table of min / median / max and the ratio of each figure to the floor's.
//
//   bench.exe REPETITIONS REPORT.md CHILD.exe [--copier=COPIER.exe] [--size=OTHER.exe ...]
//             [--baseline=HOST.exe] LABEL=HOST.exe [LABEL=HOST.exe ...]
//
// The first host is the floor. With --baseline, the host of another commit is measured beside
// the others, labelled "baseline", and every figure of the hosts is also shown as a ratio to
// its. With the copier, the output file of every host but the floor is flooded after the
// repetitions, three times per repetition and five at least, beside the copier's
// (bench/flood_copier.cpp) and a file written directly: each way's rate given as min / median /
// max and as ratios to the copier and the baseline in the same flood. The executables given with --size are listed with the hosts'
// sizes. VEX_BENCH_HEADER (environment) is copied to the top of the report.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_handle.h"
#include "testing/handle_count.h"

namespace {

struct Host {
  std::wstring label, exe;
};

// One figure's values for one host over all repetitions.
using Samples = std::map<std::wstring, std::vector<double>>;  // figure -> values

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

std::string ReadAll(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

std::vector<std::wstring> ListDirectory(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Context switches of every thread of the Linux process that runs this Windows program,
// read from /proc through Wine's Z: drive. -1 when the process is not found, and with
// only_one, also when more than one process runs it (a host of an earlier run still ending).
long LinuxContextSwitches(const std::wstring& exe_name, bool only_one = false) {
  long found = -1;
  int matches = 0;
  const std::string wanted = [&] {
    std::string narrow;
    for (wchar_t c : Lower(exe_name)) narrow += static_cast<char>(c);
    return narrow;
  }();
  for (const auto& pid : ListDirectory(L"Z:\\proc")) {
    if (pid.empty() || !iswdigit(pid[0])) continue;
    // The program is the first field only: this driver's own arguments name the hosts too.
    std::string program = ReadAll(L"Z:\\proc\\" + pid + L"\\cmdline").c_str();
    std::transform(program.begin(), program.end(), program.begin(),
                   [](char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); });
    if (program.size() < wanted.size() ||
        program.compare(program.size() - wanted.size(), wanted.size(), wanted) != 0)
      continue;
    long total = 0;
    for (const auto& task : ListDirectory(L"Z:\\proc\\" + pid + L"\\task")) {
      if (task.empty() || !iswdigit(task[0])) continue;
      std::istringstream status(ReadAll(L"Z:\\proc\\" + pid + L"\\task\\" + task + L"\\status"));
      for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          total += std::stol(line.substr(line.find(':') + 1));
    }
    if (!only_one) return total;
    found = total;
    ++matches;
  }
  return matches == 1 ? found : -1;
}

int ThreadCount(DWORD process_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == process_id) ++count;
  CloseHandle(snapshot);
  return count;
}

DWORD ChildOf(DWORD parent_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  DWORD child = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == parent_id) child = entry.th32ProcessID;
  CloseHandle(snapshot);
  return child;
}

// The DLLs named in a PE file's import directory.
std::vector<std::string> ImportedDlls(const std::wstring& exe) {
  std::vector<std::string> dlls;
  HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (!image) return dlls;
  auto* base = reinterpret_cast<const BYTE*>(image);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       directory.VirtualAddress != 0 && entry->Name != 0; ++entry)
    dlls.emplace_back(reinterpret_cast<const char*>(base + entry->Name));
  FreeLibrary(image);
  return dlls;
}

class BenchService {
 public:
  BenchService(SC_HANDLE manager, const Host& host, int serial) : manager_(manager) {
    name_ = L"vexKeplowBench-" + host.label + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(serial);
    const std::wstring binary = L"\"" + host.exe + L"\"";
    service_ = CreateServiceW(manager, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  ~BenchService() {
    if (host_) {
      if (WaitForSingleObject(host_, 0) != WAIT_OBJECT_0) TerminateProcess(host_, 1);
      CloseHandle(host_);
    }
    if (service_) {
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath().c_str());
  }
  bool Ok() const { return service_ != nullptr; }

  void SetText(const std::wstring& name, const std::wstring& text) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void SetNumber(const wchar_t* name, DWORD number) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
  }
  void SetApplication(const std::wstring& command_line) { SetText(L"Application", command_line); }
  bool Start() {
    if (host_) CloseHandle(host_);
    host_ = nullptr;
    if (!StartServiceW(service_, 0, nullptr)) return false;
    host_id_ = Status().dwProcessId;
    host_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ |
                            PROCESS_TERMINATE,
                        FALSE, host_id_);
    return host_ != nullptr;
  }
  SERVICE_STATUS_PROCESS Status() const {
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                         sizeof status, &needed);
    return status;
  }
  bool Stop() {
    SERVICE_STATUS status;
    return ControlService(service_, SERVICE_CONTROL_STOP, &status) != FALSE;
  }
  HANDLE HostProcess() const { return host_; }
  DWORD HostId() const { return host_id_; }

 private:
  std::wstring KeyPath() const {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + name_ + L"\\Parameters";
  }
  SC_HANDLE manager_;
  SC_HANDLE service_ = nullptr;
  std::wstring name_;
  HANDLE host_ = nullptr;
  DWORD host_id_ = 0;
};

// Polls until the condition holds; false after the limit.
bool Until(const std::function<bool()>& condition, double limit_ms = 15000) {
  const double deadline = NowMs() + limit_ms;
  while (!condition()) {
    if (NowMs() > deadline) return false;
    Sleep(1);
  }
  return true;
}

// One repetition for one host: start, resources while running and idle, stop, and a second
// start whose child ends by itself.
bool MeasureOnce(SC_HANDLE manager, const Host& host, const std::wstring& child, int serial,
                 Samples& samples) {
  BenchService service(manager, host, serial);
  if (!service.Ok()) return false;
  const std::wstring ready = L"vexKeplowBenchReady-" + std::to_wstring(serial);
  const platform::UniqueKernelHandle alive(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  service.SetApplication(L"\"" + child + L"\" --windows 1 --ready " + ready);

  const double start = NowMs();
  if (!service.Start()) return false;
  double running_at = 0, alive_at = 0;
  Until([&] {
    if (!running_at && service.Status().dwCurrentState == SERVICE_RUNNING) running_at = NowMs();
    if (!alive_at && WaitForSingleObject(alive.Get(), 0) == WAIT_OBJECT_0) alive_at = NowMs();
    return running_at && alive_at;
  });
  if (!running_at || !alive_at) return false;
  samples[L"start → running (ms)"].push_back(running_at - start);
  samples[L"start → child alive (ms)"].push_back(alive_at - start);

  Sleep(500);
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(service.HostProcess(), &memory, sizeof memory);
  samples[L"working set (KiB)"].push_back(static_cast<double>(memory.WorkingSetSize) / 1024.0);
  samples[L"threads"].push_back(ThreadCount(service.HostId()));
  samples[L"handles"].push_back(static_cast<double>(testing_support::CountProcessHandles(service.HostId())));
  // Only while this host is the one process of its name: a host of an earlier measurement
  // that is still ending would be counted instead.
  const long switches_before = LinuxContextSwitches(FileName(host.exe), true);
  Sleep(10000);
  const long switches_after = LinuxContextSwitches(FileName(host.exe), true);
  if (switches_before >= 0 && switches_after >= 0)
    samples[L"wakeups in 10 s idle"].push_back(static_cast<double>(switches_after - switches_before));

  const double stop = NowMs();
  service.Stop();
  Until([&] { return service.Status().dwCurrentState == SERVICE_STOPPED; });
  samples[L"stop, window child → stopped reported (ms)"].push_back(NowMs() - stop);
  WaitForSingleObject(service.HostProcess(), 15000);
  samples[L"stop, window child → host gone (ms)"].push_back(NowMs() - stop);

  service.SetApplication(L"\"" + child + L"\" --windows 1 --exit-after 1000 --exit-code 3");
  if (!service.Start()) return false;
  DWORD child_id = 0;
  Until([&] { return (child_id = ChildOf(service.HostId())) != 0; });
  const platform::UniqueKernelHandle child_process(OpenProcess(SYNCHRONIZE, FALSE, child_id));
  if (!child_process) return false;
  WaitForSingleObject(child_process.Get(), 15000);
  const double child_ended = NowMs();
  WaitForSingleObject(service.HostProcess(), 15000);
  samples[L"child's end → host gone (ms)"].push_back(NowMs() - child_ended);
  DWORD code = 0;
  GetExitCodeProcess(service.HostProcess(), &code);
  samples[L"host exit code after the child's end (child: 3)"].push_back(code);

  // A console program that ends on Ctrl+C, with StopCtrlC set (the floor knows no such value:
  // it posts to windows that do not exist and waits its 5 s).
  const std::wstring console_ready = ready + L"-console";
  const platform::UniqueKernelHandle console_alive(
      CreateEventW(nullptr, TRUE, FALSE, console_ready.c_str()));
  service.SetApplication(L"\"" + child + L"\" --ctrl-c exit --exit-code 0 --ready " +
                         console_ready);
  service.SetNumber(L"StopCtrlC", 1);
  if (!service.Start()) return false;
  if (WaitForSingleObject(console_alive.Get(), 15000) != WAIT_OBJECT_0) return false;
  Until([&] { return service.Status().dwCurrentState == SERVICE_RUNNING; });
  const double console_stop = NowMs();
  service.Stop();
  Until([&] { return service.Status().dwCurrentState == SERVICE_STOPPED; });
  samples[L"stop, console child with StopCtrlC → stopped reported (ms)"].push_back(NowMs() -
                                                                                    console_stop);
  WaitForSingleObject(service.HostProcess(), 15000);
  return true;
}

// The same host with OutputFile set (a host that cannot keep output is not measured here):
// idle wakeups and a stop with the program's output going to a file.
bool MeasureWithOutput(SC_HANDLE manager, const Host& host, const std::wstring& child, int serial,
                       Samples& samples) {
  BenchService service(manager, host, serial);
  if (!service.Ok()) return false;
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + L"vexKeplowBench-output-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial) + L".log";
  DeleteFileW(file.c_str());
  service.SetText(L"OutputFile", file);
  const std::wstring ready = L"vexKeplowBenchReady-" + std::to_wstring(serial);
  const platform::UniqueKernelHandle alive(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  service.SetApplication(L"\"" + child + L"\" --print 100 --windows 1 --ready " + ready);
  if (!service.Start()) return false;
  if (!Until([&] { return WaitForSingleObject(alive.Get(), 0) == WAIT_OBJECT_0; })) return false;
  Sleep(500);
  samples[L"OutputFile set: threads"].push_back(ThreadCount(service.HostId()));
  const long switches_before = LinuxContextSwitches(FileName(host.exe), true);
  Sleep(10000);
  const long switches_after = LinuxContextSwitches(FileName(host.exe), true);
  if (switches_before >= 0 && switches_after >= 0)
    samples[L"OutputFile set: wakeups in 10 s idle"].push_back(
        static_cast<double>(switches_after - switches_before));
  const double stop = NowMs();
  service.Stop();
  WaitForSingleObject(service.HostProcess(), 15000);
  samples[L"OutputFile set: stop, window child → host gone (ms)"].push_back(NowMs() - stop);

  DeleteFileW(file.c_str());
  return true;
}

// The same host with a health check every 5 s (a check that passes at once): its threads, and
// its wakeups over 10 s idle beside the checks that ran meanwhile, so that the wakeups a check
// costs can be told from any others.
bool MeasureWithHealth(SC_HANDLE manager, const Host& host, const std::wstring& child, int serial,
                       Samples& samples) {
  BenchService service(manager, host, serial);
  if (!service.Ok()) return false;
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring marks = std::wstring(temp) + L"vexKeplowBench-checks-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(serial) + L".log";
  DeleteFileW(marks.c_str());
  service.SetText(L"HealthCommand", L"\"" + child + L"\" --mark \"" + marks +
                                         L"\" --exit-after 0 --exit-code 0");
  const std::wstring ready = L"vexKeplowBenchReady-" + std::to_wstring(serial);
  const platform::UniqueKernelHandle alive(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  service.SetApplication(L"\"" + child + L"\" --windows 1 --ready " + ready);
  // First with the checks 30 s apart: 10 s idle before the first is due show the host's own
  // wakeups with a watch in place, which should be none.
  service.SetNumber(L"HealthIntervalSeconds", 30);
  if (!service.Start()) return false;
  if (!Until([&] { return WaitForSingleObject(alive.Get(), 0) == WAIT_OBJECT_0; })) return false;
  Sleep(500);
  const long quiet_before = LinuxContextSwitches(FileName(host.exe), true);
  Sleep(10000);
  const long quiet_after = LinuxContextSwitches(FileName(host.exe), true);
  if (quiet_before >= 0 && quiet_after >= 0)
    samples[L"HealthCommand every 30 s: wakeups in 10 s idle before the first check"].push_back(
        static_cast<double>(quiet_after - quiet_before));
  service.Stop();
  WaitForSingleObject(service.HostProcess(), 15000);
  Until([&] { return service.Status().dwCurrentState == SERVICE_STOPPED; });
  ResetEvent(alive.Get());

  service.SetNumber(L"HealthIntervalSeconds", 5);
  if (!service.Start()) return false;
  if (!Until([&] { return WaitForSingleObject(alive.Get(), 0) == WAIT_OBJECT_0; })) return false;
  Sleep(500);
  samples[L"HealthCommand every 5 s: threads"].push_back(ThreadCount(service.HostId()));
  const auto lines = [&] {
    const std::string text = ReadAll(marks);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  const size_t checks_before = lines();
  const long switches_before = LinuxContextSwitches(FileName(host.exe), true);
  Sleep(10000);
  const long switches_after = LinuxContextSwitches(FileName(host.exe), true);
  const size_t checks = lines() - checks_before;
  if (switches_before >= 0 && switches_after >= 0) {
    const double wakeups = static_cast<double>(switches_after - switches_before);
    samples[L"HealthCommand every 5 s: wakeups in 10 s idle"].push_back(wakeups);
    samples[L"HealthCommand every 5 s: checks in those 10 s"].push_back(static_cast<double>(checks));
    if (checks > 0)
      samples[L"HealthCommand every 5 s: wakeups per check"].push_back(wakeups / checks);
  }
  service.Stop();
  WaitForSingleObject(service.HostProcess(), 15000);
  DeleteFileW(marks.c_str());
  return true;
}

// ProgramRestart 1 with ProgramRestartDelay 0: a child that ends by itself with a failure code
// is started again inside the running service. The figure runs from the child's end (its
// handle signalled) to the next child's first sign of life (its --started event). The floor
// does the same with one CreateProcessW at once (bench/floor_host.cpp), so its figure is the
// process start itself and the ratio the restart's overhead. A host that knows no restarts
// ends instead and gives no figure.
bool MeasureRestart(SC_HANDLE manager, const Host& host, const std::wstring& child, int serial,
                    Samples& samples) {
  BenchService service(manager, host, serial);
  if (!service.Ok()) return false;
  const std::wstring started = L"vexKeplowBenchStarted-" + std::to_wstring(serial);
  const platform::UniqueKernelHandle alive(CreateEventW(nullptr, TRUE, FALSE, started.c_str()));
  // A window, made after the --started mark, lets the stop at the end close the child at once.
  service.SetApplication(L"\"" + child + L"\" --started " + started +
                         L" --windows 1 --exit-after 1000 --exit-code 3");
  service.SetNumber(L"ProgramRestart", 1);
  service.SetNumber(L"ProgramRestartDelay", 0);
  if (!service.Start()) return false;
  if (WaitForSingleObject(alive.Get(), 15000) != WAIT_OBJECT_0) return false;
  ResetEvent(alive.Get());
  const platform::UniqueKernelHandle first(
      OpenProcess(SYNCHRONIZE, FALSE, ChildOf(service.HostId())));
  if (!first || WaitForSingleObject(first.Get(), 15000) != WAIT_OBJECT_0) return false;
  const double ended = NowMs();
  const HANDLE waits[2] = {alive.Get(), service.HostProcess()};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 15000);
  const double next_alive = NowMs();
  if (woke == WAIT_OBJECT_0)
    samples[L"restart, ProgramRestartDelay 0: child's end → next child alive (ms)"].push_back(
        next_alive - ended);
  service.Stop();
  WaitForSingleObject(service.HostProcess(), 15000);
  return woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1;
}

std::wstring TempFile(const wchar_t* stem, int serial) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + stem + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(serial) + L".log";
}

double FileMiB(const std::wstring& file) {
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &attributes);
  return (static_cast<double>(attributes.nFileSizeHigh) * 4294967296.0 + attributes.nFileSizeLow) /
         1048576.0;
}

constexpr unsigned long long kFloodBytes = 100ull << 20;

// The child's command line for a flood: it sets the named event first of all, then writes
// kFloodBytes of numbered lines to its standard output as fast as it can, and ends.
std::wstring FloodCommand(const std::wstring& child, const std::wstring& started) {
  return L"\"" + child + L"\" --started " + started + L" --flood " + std::to_wstring(kFloodBytes) +
         L" --exit-after 0";
}

// One flood through the copier (or, with direct, straight into the file): from the child's
// start to the copier's end, as MiB/s. 0 when it failed.
double CopierFlood(const std::wstring& copier, const std::wstring& child, bool direct, int serial,
                   double& mib_in_file) {
  const std::wstring file = TempFile(direct ? L"vexKeplowBench-direct-" : L"vexKeplowBench-copier-", serial);
  const std::wstring started = L"vexKeplowBenchStarted-" + std::to_wstring(serial);
  const platform::UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, started.c_str()));
  std::wstring command = L"\"" + copier + L"\" " + (direct ? L"--direct " : L"") + L"\"" + file +
                         L"\" " + FloodCommand(child, started);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    return 0;
  CloseHandle(process.hThread);
  const platform::UniqueKernelHandle copier_process(process.hProcess);
  if (WaitForSingleObject(event.Get(), 15000) != WAIT_OBJECT_0) return 0;
  const double began = NowMs();
  WaitForSingleObject(copier_process.Get(), 60000);
  const double took = NowMs() - began;
  DWORD code = 1;
  GetExitCodeProcess(copier_process.Get(), &code);
  mib_in_file = FileMiB(file);
  DeleteFileW(file.c_str());
  return code == 0 ? mib_in_file / (took / 1000.0) : 0;
}

// One flood through the host with OutputFile set: from the child's start to the host's end
// (the host ends once the child has ended and its output is in the file), as MiB/s, with the
// host's working set sampled every 20 ms meanwhile.
// Stamped: with OutputTimestamps, each 16-byte line of the child's arrives as 46 bytes (its
// time and a space before it); the rate counts the child's bytes, as for the others.
double HostFlood(SC_HANDLE manager, const Host& host, const std::wstring& child, int serial,
                 Samples& samples, bool stamped = false) {
  BenchService service(manager, host, serial);
  if (!service.Ok()) return 0;
  const std::wstring file = TempFile(L"vexKeplowBench-flood-", serial);
  DeleteFileW(file.c_str());
  service.SetText(L"OutputFile", file);
  if (stamped) service.SetNumber(L"OutputTimestamps", 1);
  const std::wstring way = host.label + (stamped ? L" with timestamps: " : L": ");
  const std::wstring started = L"vexKeplowBenchStarted-" + std::to_wstring(serial);
  const platform::UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, started.c_str()));
  service.SetApplication(FloodCommand(child, started));
  if (!service.Start()) return 0;
  if (WaitForSingleObject(event.Get(), 15000) != WAIT_OBJECT_0) return 0;
  const double began = NowMs();
  SIZE_T first = 0, highest = 0;
  while (WaitForSingleObject(service.HostProcess(), 20) == WAIT_TIMEOUT) {
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(service.HostProcess(), &memory, sizeof memory)) continue;
    if (first == 0) first = memory.WorkingSetSize;
    highest = std::max(highest, memory.WorkingSetSize);
  }
  const double took = NowMs() - began;
  samples[way + L"working set, first sample (KiB)"].push_back(first / 1024.0);
  samples[way + L"working set, highest (KiB)"].push_back(highest / 1024.0);
  const double in_file = FileMiB(file);
  samples[way + L"MiB in the file"].push_back(in_file);
  const double arrived = stamped ? in_file * 16 / 46 : in_file;
  DeleteFileW(file.c_str());
  return arrived / (took / 1000.0);
}

// One flood through every way, in an order that turns each round: written directly, through the
// copier, and through each flooded host with and without timestamps. Rates (MiB/s) go to
// flood[way]; the ratios of each host's rate to the copier's and to the baseline's of the same
// round go beside them.
void MeasureFlood(SC_HANDLE manager, const std::vector<Host>& flooded, const Host* baseline,
                  const std::wstring& child, const std::wstring& copier, int round, int& serial,
                  Samples& flood) {
  struct Way {
    std::wstring name;
    const Host* host;  // nullptr: the copier (direct or through its pipe)
    bool stamped_or_direct;
    double rate = 0;
  };
  std::vector<Way> ways = {{L"direct write (MiB/s)", nullptr, true},
                           {L"copier (MiB/s)", nullptr, false}};
  for (const Host& host : flooded) {
    ways.push_back({host.label + L" with OutputFile (MiB/s)", &host, false});
    ways.push_back({host.label + L" with OutputTimestamps (MiB/s of the child's)", &host, true});
  }
  for (size_t step = 0; step < ways.size(); ++step) {
    Way& way = ways[(step + round) % ways.size()];
    double mib = 0;
    if (way.host) {
      way.rate = HostFlood(manager, *way.host, child, ++serial, flood, way.stamped_or_direct);
    } else {
      way.rate = CopierFlood(copier, child, way.stamped_or_direct, ++serial, mib);
      flood[way.stamped_or_direct ? L"direct write: MiB in the file" : L"copier: MiB in the file"]
          .push_back(mib);
    }
  }
  for (const Way& way : ways)
    if (way.rate > 0) flood[way.name].push_back(way.rate);
  const double copied = ways[1].rate;
  for (const Way& way : ways) {
    if (!way.host || way.rate <= 0) continue;
    const std::wstring what = way.host->label + (way.stamped_or_direct ? L" with timestamps" : L"");
    if (copied > 0) flood[what + L" ÷ copier, same round"].push_back(way.rate / copied);
    if (!baseline || way.host->label == baseline->label) continue;
    for (const Way& other : ways)
      if (other.host && other.host->label == baseline->label &&
          other.stamped_or_direct == way.stamped_or_direct && other.rate > 0)
        flood[what + L" ÷ baseline, same round"].push_back(way.rate / other.rate);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

// Ratios with two decimals, other figures with one below 100.
std::string Format(double value, bool ratio = false) {
  char text[64];
  snprintf(text, sizeof text, ratio ? "%.2f" : value >= 100 ? "%.0f" : "%.1f", value);
  return text;
}

std::string MinMedianMax(const std::vector<double>& values, bool ratio = false) {
  return Format(*std::min_element(values.begin(), values.end()), ratio) + " / " +
         Format(Median(values), ratio) + " / " +
         Format(*std::max_element(values.begin(), values.end()), ratio);
}

// The ratio of the medians, or a dash when either is missing.
std::string MedianRatio(const std::vector<double>& values, const std::vector<double>& base) {
  const double denominator = base.empty() ? 0 : Median(base);
  if (values.empty() || denominator == 0) return "—";
  char ratio[32];
  snprintf(ratio, sizeof ratio, "%.2f×", Median(values) / denominator);
  return ratio;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    fwprintf(stderr, L"usage: bench REPETITIONS REPORT.md CHILD.exe LABEL=HOST.exe ...\n");
    return 2;
  }
  const int repetitions = _wtoi(argv[1]);
  const std::wstring report = argv[2], child = argv[3];
  std::vector<Host> hosts, sized;  // sized: executables whose size is shown beside the hosts'
  std::wstring copier, baseline_exe;
  for (int i = 4; i < argc; ++i) {
    const std::wstring argument = argv[i];
    const size_t equals = argument.find(L'=');
    Host item{argument.substr(0, equals), argument.substr(equals + 1)};
    if (item.label == L"--copier")
      copier = item.exe;
    else if (item.label == L"--size")
      sized.push_back({FileName(item.exe), item.exe});
    else if (item.label == L"--baseline")
      baseline_exe = item.exe;
    else
      hosts.push_back(item);
  }
  if (repetitions < 1 || hosts.empty()) return 2;
  // The baseline right after the floor: the last host stays the one the report is about.
  if (!baseline_exe.empty()) hosts.insert(hosts.begin() + 1, Host{L"baseline", baseline_exe});
  const Host* baseline = baseline_exe.empty() ? nullptr : &hosts[1];
  const std::vector<Host> flooded(hosts.begin() + 1, hosts.end());  // the floor keeps no output
  // VEX_BENCH_ONLY=flood: the flood alone (for trying out changes to the output path);
  // VEX_BENCH_ONLY=restart: the restart row alone.
  const char* only = getenv("VEX_BENCH_ONLY");
  const bool flood_only = only != nullptr && std::string(only) == "flood";
  const bool restart_only = only != nullptr && std::string(only) == "restart";
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  std::map<std::wstring, Samples> results;  // host label -> samples
  Samples flood;                            // the floods through the hosts and the floors
  int serial = 0, flood_round = 0;
  // Three floods a repetition, five at least: single floods vary by a factor of two on a shared
  // machine.
  const int floods_each = std::max(3, (5 + repetitions - 1) / repetitions);
  // Each repetition takes the hosts in turn, each one place later than in the repetition before,
  // so that every host comes first, in the middle and last alike.
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    std::vector<Host> order = hosts;
    std::rotate(order.begin(), order.begin() + repetition % order.size(), order.end());
    for (const Host& host : order) {
      if (flood_only) break;
      fwprintf(stderr, L"repetition %d: %ls\n", repetition + 1, host.label.c_str());
      if (!restart_only && !MeasureOnce(manager, host, child, ++serial, results[host.label]))
        fwprintf(stderr, L"  measurement failed for %ls\n", host.label.c_str());
      if (!restart_only && host.label != hosts.front().label &&
          !MeasureWithOutput(manager, host, child, ++serial, results[host.label]))
        fwprintf(stderr, L"  measurement with OutputFile failed for %ls\n", host.label.c_str());
      if (!restart_only && host.label != hosts.front().label &&
          !MeasureWithHealth(manager, host, child, ++serial, results[host.label]))
        fwprintf(stderr, L"  measurement with HealthCommand failed for %ls\n", host.label.c_str());
      if (!MeasureRestart(manager, host, child, ++serial, results[host.label]))
        fwprintf(stderr, L"  measurement of the restart failed for %ls\n", host.label.c_str());
    }
  }
  // The floods come after every start and stop: the hundreds of MiB they write keep the machine
  // busy writing them back for seconds after, which would fall on whichever host came next.
  const int floods = floods_each * repetitions;
  for (; flood_round < floods && !copier.empty() && !flooded.empty() && !restart_only;
       ++flood_round) {
    fwprintf(stderr, L"flood %d of %d\n", flood_round + 1, floods);
    MeasureFlood(manager, flooded, baseline, child, copier, flood_round, serial, flood);
  }
  CloseServiceHandle(manager);

  std::ostringstream out;
  if (const char* header = getenv("VEX_BENCH_HEADER")) out << header << "\n";
  const Host& floor = hosts.front();
  // The hosts compared with the baseline: all but the floor and the baseline itself.
  std::vector<const Host*> compared;
  for (const Host& host : flooded)
    if (baseline && host.label != baseline->label) compared.push_back(&host);
  out << "| figure |";
  for (const Host& host : hosts) out << " " << Narrow(host.label) << " min / median / max |";
  for (const Host& host : flooded) out << " " << Narrow(host.label) << " ÷ floor |";
  for (const Host* host : compared) out << " " << Narrow(host->label) << " ÷ baseline |";
  out << "\n|---|";
  for (size_t i = 0; i < hosts.size() + flooded.size() + compared.size(); ++i) out << "---|";
  out << "\n";
  for (const auto& [figure, ignored] : results[floor.label]) {
    out << "| " << Narrow(figure) << " |";
    for (const Host& host : hosts) {
      const auto& values = results[host.label][figure];
      out << " " << (values.empty() ? std::string("—") : MinMedianMax(values)) << " |";
    }
    for (const Host& host : flooded)
      out << " " << MedianRatio(results[host.label][figure], results[floor.label][figure]) << " |";
    for (const Host* host : compared)
      out << " " << MedianRatio(results[host->label][figure], results[baseline->label][figure])
          << " |";
    out << "\n";
  }
  // Figures that only the hosts beside the floor have: the program's output kept in a file, and
  // a health check every 5 s.
  std::vector<std::wstring> own_figures;
  for (const Host& host : flooded)
    for (const auto& [figure, values] : results[host.label])
      if (!results[floor.label].count(figure) &&
          std::find(own_figures.begin(), own_figures.end(), figure) == own_figures.end())
        own_figures.push_back(figure);
  std::sort(own_figures.begin(), own_figures.end());
  if (!own_figures.empty()) {
    out << "\n| with OutputFile or HealthCommand |";
    for (const Host& host : flooded) out << " " << Narrow(host.label) << " min / median / max |";
    for (const Host* host : compared) out << " " << Narrow(host->label) << " ÷ baseline |";
    out << "\n|---|";
    for (size_t i = 0; i < flooded.size() + compared.size(); ++i) out << "---|";
    out << "\n";
    for (const auto& figure : own_figures) {
      out << "| " << Narrow(figure) << " |";
      for (const Host& host : flooded) {
        const auto& values = results[host.label][figure];
        out << " " << (values.empty() ? std::string("—") : MinMedianMax(values)) << " |";
      }
      for (const Host* host : compared)
        out << " " << MedianRatio(results[host->label][figure], results[baseline->label][figure])
            << " |";
      out << "\n";
    }
  }
  if (!flood.empty()) {
    out << "\n| 100 MiB flood, child's start → all in the file (" << flood_round
        << " rounds) | min / median / max |\n|---|---|\n";
    for (const auto& [figure, values] : flood) {
      if (values.empty()) continue;
      const bool ratio = figure.find(L'÷') != std::wstring::npos;
      out << "| " << Narrow(figure) << " | " << MinMedianMax(values, ratio) << " |\n";
    }
  }
  out << "\n| executable | size (KiB) | within 256 KiB | imported DLLs |\n|---|---|---|---|\n";
  std::vector<Host> executables = hosts;
  executables.insert(executables.end(), sized.begin(), sized.end());
  for (const Host& host : executables) {
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    GetFileAttributesExW(host.exe.c_str(), GetFileExInfoStandard, &attributes);
    const double kib = attributes.nFileSizeLow / 1024.0;
    std::string dlls;
    for (const auto& dll : ImportedDlls(host.exe)) dlls += (dlls.empty() ? "" : ", ") + dll;
    out << "| " << Narrow(host.label) << " | " << Format(kib) << " | "
        << (kib <= 256 ? "yes" : "no") << " | " << dlls << " |\n";
  }
  std::ofstream(Narrow(report), std::ios::binary) << out.str();
  fputs(out.str().c_str(), stdout);
  return 0;
}
