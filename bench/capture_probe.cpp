// Where the output path spends its time, beside a minimal copier: floods a child's output through
// the host's own capture (output/output_capture.*) with every Windows call of the reader counted
// and timed, and through a 64 KiB synchronous pipe copy, in turns, in this one process. Prints
// for each run the CPU time of this process and of wineserver (which does the pipe's and the
// file's work under Wine) per MiB, the blocks and their sizes, and the time in each call.
// Not part of the product; see docs/benchmarks.md.
//
//   capture_probe.exe CHILD.exe FOLDER MIB ROUNDS [--timestamps]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "output/output_capture.h"
#include "platform/win_api.h"

namespace {

double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

double ProcessCpuSeconds(HANDLE process) {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(process, &created, &ended, &kernel, &user);
  auto value = [](const FILETIME& t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
  };
  return value(kernel) + value(user);
}

// wineserver's user+system time from Linux's /proc (through Wine's Z: drive); 0 outside Wine.
double WineserverCpuSeconds() {
  static std::wstring stat_path = [] {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    std::wstring path;
    if (search == INVALID_HANDLE_VALUE) return path;
    do {
      if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') continue;
      const std::wstring folder = std::wstring(L"Z:\\proc\\") + found.cFileName;
      FILE* comm = _wfopen((folder + L"\\comm").c_str(), L"rb");
      if (!comm) continue;
      char name[64] = {};
      fread(name, 1, sizeof name - 1, comm);
      fclose(comm);
      if (std::string(name).rfind("wineserver", 0) != 0) continue;
      // Other prefixes may have servers of their own: this one's has its WINEPREFIX.
      FILE* environment = _wfopen((folder + L"\\environ").c_str(), L"rb");
      if (!environment) continue;
      std::string variables(1 << 16, '\0');
      variables.resize(fread(variables.data(), 1, variables.size(), environment));
      fclose(environment);
      const char* prefix = getenv("WINEPREFIX");
      if (prefix && variables.find(std::string("WINEPREFIX=") + prefix + '\0') != std::string::npos)
        path = folder + L"\\stat";
    } while (path.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return path;
  }();
  if (stat_path.empty()) return 0;
  FILE* stat = _wfopen(stat_path.c_str(), L"rb");
  if (!stat) return 0;
  char text[1024] = {};
  fread(text, 1, sizeof text - 1, stat);
  fclose(stat);
  // Fields 14 and 15 (utime, stime, in ticks of 1/100 s) follow the ")" that ends the name.
  const char* at = strrchr(text, ')');
  if (!at) return 0;
  unsigned long long utime = 0, stime = 0;
  sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
  return (utime + stime) / 100.0;
}

// Counts and times the calls the reader makes, and the sizes of the blocks it collects.
class CountingApi : public platform::RealWinApi {
 public:
  struct Figure {
    unsigned long long calls = 0;
    double seconds = 0;
  };
  std::map<std::string, Figure> figures;
  std::map<DWORD, unsigned long long> block_sizes;  // rounded up to a power of two -> blocks

  template <typename Call>
  auto Timed(const char* name, Call call) {
    const double began = Seconds();
    auto result = call();
    Figure& figure = figures[name];
    figure.seconds += Seconds() - began;
    ++figure.calls;
    return result;
  }

  BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* o) override {
    const BOOL done =
        Timed("ReadFile", [&] { return RealWinApi::ReadFile(file, buffer, size, read, o); });
    if (done) ++figures["ReadFile done at once"].calls;  // an overlapped read that did not wait
    return done;
  }
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                 OVERLAPPED* o) override {
    return Timed("WriteFile",
                 [&] { return RealWinApi::WriteFile(file, buffer, size, written, o); });
  }
  BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* o, DWORD* transferred, BOOL wait) override {
    const BOOL ok = Timed("GetOverlappedResult", [&] {
      return RealWinApi::GetOverlappedResult(file, o, transferred, wait);
    });
    if (ok && *transferred > 0) {
      DWORD bucket = 1;
      while (bucket < *transferred) bucket <<= 1;
      ++block_sizes[bucket];
    }
    return ok;
  }
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all,
                               DWORD milliseconds) override {
    return Timed("WaitForMultipleObjects", [&] {
      return RealWinApi::WaitForMultipleObjects(count, handles, all, milliseconds);
    });
  }
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                    DWORD size) override {
    return Timed("GetFileInformationByHandleEx", [&] {
      return RealWinApi::GetFileInformationByHandleEx(file, kind, info, size);
    });
  }
  ULONGLONG GetTickCount64() override {
    return Timed("GetTickCount64", [&] { return RealWinApi::GetTickCount64(); });
  }

};

HANDLE StartChild(const std::wstring& child, unsigned long long bytes, HANDLE output) {
  std::wstring command = L"\"" + child + L"\" --flood " + std::to_wstring(bytes) +
                         L" --exit-after 0";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    fprintf(stderr, "cannot start the child (%lu)\n", GetLastError());
    exit(1);
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

struct Run {
  double wall = 0, own_cpu = 0, server_cpu = 0, child_cpu = 0, mib = 0;
};

void Print(const char* way, const Run& run) {
  printf("%-22s %6.1f MiB/s  own CPU %6.2f ms/MiB  wineserver %6.2f ms/MiB  child %6.2f ms/MiB\n",
         way, run.mib / run.wall, 1000 * run.own_cpu / run.mib, 1000 * run.server_cpu / run.mib,
         1000 * run.child_cpu / run.mib);
}

double FileMiB(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes);
  return (static_cast<double>(attributes.nFileSizeHigh) * 4294967296.0 + attributes.nFileSizeLow) /
         1048576.0;
}

Run Copier(const std::wstring& child, const std::wstring& path, unsigned long long bytes) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  constexpr DWORD kBlock = 64 * 1024;
  HANDLE read_end, write_end;
  CreatePipe(&read_end, &write_end, &inheritable, kBlock);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  Run run;
  const double cpu = ProcessCpuSeconds(GetCurrentProcess()), server = WineserverCpuSeconds();
  const double began = Seconds();
  HANDLE process = StartChild(child, bytes, write_end);
  CloseHandle(write_end);
  static char block[kBlock];
  DWORD read = 0, written = 0;
  while (ReadFile(read_end, block, kBlock, &read, nullptr) && read > 0)
    WriteFile(file, block, read, &written, nullptr);
  CloseHandle(file);
  WaitForSingleObject(process, INFINITE);
  run.wall = Seconds() - began;
  run.own_cpu = ProcessCpuSeconds(GetCurrentProcess()) - cpu;
  run.server_cpu = WineserverCpuSeconds() - server;
  run.child_cpu = ProcessCpuSeconds(process);
  CloseHandle(process);
  CloseHandle(read_end);
  run.mib = FileMiB(path);
  DeleteFileW(path.c_str());
  return run;
}

Run Host(const std::wstring& child, const std::wstring& path, unsigned long long bytes,
         bool stamped, CountingApi& api) {
  Run run;
  {
    const platform::ScopedWinApi counted(api);
    output::CaptureSettings settings;
    settings.OutputFile = path;
    settings.Timestamps = stamped;
    const double cpu = ProcessCpuSeconds(GetCurrentProcess()), server = WineserverCpuSeconds();
    const double began = Seconds();
    output::TOutputCapture capture(settings, [](std::exception_ptr) { exit(1); });
    HANDLE process = StartChild(child, bytes, capture.StdOutput());
    capture.CloseChildEnds();
    WaitForSingleObject(process, INFINITE);
    capture.Drain(INFINITE);
    run.wall = Seconds() - began;
    run.own_cpu = ProcessCpuSeconds(GetCurrentProcess()) - cpu;
    run.server_cpu = WineserverCpuSeconds() - server;
    run.child_cpu = ProcessCpuSeconds(process);
    CloseHandle(process);
  }
  run.mib = FileMiB(path);
  if (stamped) run.mib = run.mib * 16 / 46;  // the child's bytes, as the bench counts them
  DeleteFileW(path.c_str());
  return run;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: capture_probe CHILD.exe FOLDER MIB ROUNDS [--timestamps]\n");
    return 2;
  }
  const std::wstring child = argv[1], folder = argv[2];
  const unsigned long long bytes = _wtoi64(argv[3]) << 20;
  const int rounds = _wtoi(argv[4]);
  const bool stamped = argc > 5 && std::wstring(argv[5]) == L"--timestamps";
  // Under Wine the first process that touches the desktop starts explorer.exe, which would
  // inherit the child's copy of the pipe if the child were first, and keep the pipe open.
  GetDesktopWindow();
  for (int round = 0; round < rounds; ++round) {
    CountingApi api;
    const std::wstring copied = folder + L"\\probe-copier.log", hosted = folder + L"\\probe-host.log";
    Run host, copier;
    DeleteFileW(hosted.c_str());  // the host's file is appended to
    if (round % 2) {
      copier = Copier(child, copied, bytes);
      host = Host(child, hosted, bytes, stamped, api);
    } else {
      host = Host(child, hosted, bytes, stamped, api);
      copier = Copier(child, copied, bytes);
    }
    printf("round %d\n", round + 1);
    Print("copier", copier);
    Print(stamped ? "host, timestamps" : "host", host);
    unsigned long long blocks = 0;
    for (const auto& [size, count] : api.block_sizes) blocks += count;
    printf("  host blocks: %llu, %.1f KiB on average; by size (up to):", blocks,
           host.mib * 1024 * (stamped ? 46.0 / 16 : 1) / std::max(1ull, blocks));
    for (const auto& [size, count] : api.block_sizes) printf(" %lu KiB: %llu,", size / 1024, count);
    printf("\n");
    for (const auto& [name, figure] : api.figures)
      printf("  %-30s %9llu calls %8.1f ms  %6.2f us/call\n", name.c_str(), figure.calls,
             1000 * figure.seconds, 1e6 * figure.seconds / std::max(1ull, figure.calls));
    fflush(stdout);
  }
  return 0;
}
