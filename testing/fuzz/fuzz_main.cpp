// Runs every fuzz target for a time budget: first its seeds from the corpus, then inputs the
// mutation engine makes from them. An input that breaks a target's rules, lets an exception
// escape, crashes the process or runs too long is written to the findings folder, its path and
// its first bytes printed, so that it can become a case of the parser's table.
//
//   fuzz_test.exe [TARGET...]          every target, or those named
//   fuzz_test.exe --replay TARGET FILE  one input, e.g. a finding, against one target
//
// VEX_FUZZ_SECONDS     seconds per target (default 3)
// VEX_FUZZ_SEED        the mutation engine's seed (default 1)
// VEX_FUZZ_KNOWN_FAULTS=1  also check the faults being mended elsewhere, and replay their
//                      inputs (corpus/TARGET/known)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/fuzz/fuzz_target.h"
#include "testing/fuzz/mutator.h"

namespace fuzz {

std::vector<Target> CtlTargets();
std::vector<Target> LaunchTargets();
std::vector<Target> OutputTargets();

namespace {

std::string Environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

bool KnownFaultsChecked() {
  static const bool checked = Environment("VEX_FUZZ_KNOWN_FAULTS", "0") == "1";
  return checked;
}

std::wstring Units(const std::string& bytes) {
  std::wstring units(bytes.size() / 2, L'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * 2);
  return units;
}

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = [] {
    std::vector<Target> all = LaunchTargets();
    for (auto* more : {&CtlTargets, &OutputTargets})
      for (auto& target : more()) all.push_back(std::move(target));
    return all;
  }();
  return targets;
}

namespace {

// The input being run, for the crash filter and the watchdog.
const Target* g_target = nullptr;
const std::string* g_input = nullptr;
std::atomic<ULONGLONG> g_input_started{0};  // GetTickCount64 when it began, 0 between inputs
ULONGLONG g_input_limit_ms = 0;

std::string ReadFileBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

// The files of a folder, sorted by name, so that the seeds run in the same order everywhere.
std::vector<std::string> ReadFolder(const std::wstring& folder, bool wide) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  for (const auto& name : names) {
    const std::string bytes = ReadFileBytes(folder + L"\\" + name);
    // A seed of a UTF-16 target is kept as text; a file ending in .bin is kept as its units.
    files.push_back(wide && !name.ends_with(L".bin") ? Widen(bytes) : bytes);
  }
  return files;
}

// Written with Win32 calls alone: the filter runs after a crash, on whatever stack is left.
void Report(const char* what) {
  static char name[160];
  uint32_t hash = 2166136261u;
  for (unsigned char byte : *g_input) hash = (hash ^ byte) * 16777619u;
  CreateDirectoryW(VEX_FUZZ_FINDINGS, nullptr);
  wchar_t path[MAX_PATH];
  swprintf(path, MAX_PATH, L"%ls\\%hs-%08x.bin", VEX_FUZZ_FINDINGS, g_target->name, hash);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  if (file != INVALID_HANDLE_VALUE) {
    WriteFile(file, g_input->data(), static_cast<DWORD>(g_input->size()), &written, nullptr);
    CloseHandle(file);
  }
  snprintf(name, sizeof name, "%s-%08x.bin", g_target->name, hash);
  printf("FINDING in %s: %s\n  input (%zu bytes): %ls\n  hex:", g_target->name, what,
         g_input->size(), path);
  for (size_t i = 0; i < g_input->size() && i < 64; ++i)
    printf(" %02x", static_cast<unsigned char>((*g_input)[i]));
  printf(g_input->size() > 64 ? " ...\n" : "\n");
  printf("  replay: ./dev fuzz --replay %s %s\n", g_target->name, name);
  fflush(stdout);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception) {
  if (g_input != nullptr && g_input_started != 0) {
    char what[64];
    snprintf(what, sizeof what, "the process crashed (exception 0x%08lx)",
             exception->ExceptionRecord->ExceptionCode);
    Report(what);
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

// A failed bounds check of the library aborts.
void OnAbort(int) {
  if (g_input != nullptr && g_input_started != 0) Report("the process aborted (a failed check)");
  _exit(3);
}

DWORD WINAPI Watchdog(void*) {
  for (;;) {
    Sleep(100);
    const ULONGLONG started = g_input_started;
    if (started != 0 && GetTickCount64() - started > g_input_limit_ms) {
      Report("one input ran longer than VEX_FUZZ_INPUT_SECONDS");
      ExitProcess(3);
    }
  }
}

// Runs one input; true when every rule held.
bool RunOne(const Target& target, const std::string& input) {
  g_target = &target;
  g_input = &input;
  g_input_started = GetTickCount64();
  std::string broken;
  try {
    target.run(input);
  } catch (const Finding& finding) {
    broken = finding.what();
  } catch (const std::exception& error) {
    broken = std::string("an exception escaped: ") + error.what();
  } catch (...) {
    broken = "an exception of an unknown type escaped";
  }
  g_input_started = 0;
  if (!broken.empty()) Report(broken.c_str());
  return broken.empty();
}

std::wstring CorpusFolder(const Target& target) {
  return std::wstring(VEX_FUZZ_CORPUS) + L"\\" + std::wstring(target.name, target.name + strlen(target.name));
}

bool RunTarget(const Target& target, double seconds, uint64_t seed) {
  std::vector<std::string> seeds = ReadFolder(CorpusFolder(target), target.wide);
  size_t inputs = 0;
  for (const auto& input : seeds) {
    ++inputs;
    if (!RunOne(target, input)) return false;
  }
  if (KnownFaultsChecked())
    for (const auto& input : ReadFolder(CorpusFolder(target) + L"\\known", false)) {
      ++inputs;
      if (!RunOne(target, input)) return false;
    }
  Mutator mutator(seed, target, std::move(seeds));
  const ULONGLONG start = GetTickCount64(), budget = static_cast<ULONGLONG>(seconds * 1000);
  while (GetTickCount64() - start < budget) {
    const std::string input = mutator.Next();
    ++inputs;
    if (!RunOne(target, input)) return false;
  }
  printf("%-20s %8zu inputs in %.1f s, no finding\n", target.name, inputs,
         (GetTickCount64() - start) / 1000.0);
  fflush(stdout);
  return true;
}

const Target* Named(const std::string& name) {
  for (const auto& target : Targets())
    if (name == target.name) return &target;
  fprintf(stderr, "no fuzz target named %s\n", name.c_str());
  return nullptr;
}

}  // namespace

}  // namespace fuzz

int main(int argc, char** argv) {
  using namespace fuzz;
  SetUnhandledExceptionFilter(OnCrash);
  signal(SIGABRT, OnAbort);
  ULONG reserve = 64 * 1024;  // room for the filter after a stack overflow
  SetThreadStackGuarantee(&reserve);
  g_input_limit_ms = std::stoul(Environment("VEX_FUZZ_INPUT_SECONDS", "10")) * 1000;
  CloseHandle(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));

  if (argc == 4 && std::string(argv[1]) == "--replay") {
    const Target* target = Named(argv[2]);
    if (target == nullptr) return 2;
    // A bare name is a finding's; a path may be given too.
    std::wstring path(argv[3], argv[3] + strlen(argv[3]));
    if (path.find_first_of(L"\\/:") == std::wstring::npos)
      path = std::wstring(VEX_FUZZ_FINDINGS) + L"\\" + path;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      fprintf(stderr, "cannot read %ls\n", path.c_str());
      return 2;
    }
    const std::string input = ReadFileBytes(path);
    const bool held = RunOne(*target, input);
    if (held) printf("%s: the input breaks no rule\n", target->name);
    return held ? 0 : 1;
  }

  const double seconds = std::stod(Environment("VEX_FUZZ_SECONDS", "3"));
  const uint64_t seed = std::stoull(Environment("VEX_FUZZ_SEED", "1"));
  printf("fuzzing %.0f s per target, seed %llu%s\n", seconds,
         static_cast<unsigned long long>(seed),
         KnownFaultsChecked() ? ", known faults checked" : "");
  std::vector<const Target*> chosen;
  for (int i = 1; i < argc; ++i)
    if (const Target* target = Named(argv[i])) chosen.push_back(target);
    else return 2;
  if (chosen.empty())
    for (const auto& target : Targets()) chosen.push_back(&target);
  bool held = true;
  for (const Target* target : chosen) held = RunTarget(*target, seconds, seed) && held;
  return held ? 0 : 1;
}
