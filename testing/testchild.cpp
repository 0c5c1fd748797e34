// The one scriptable child program of the tests. Options, in any order:
//   --windows N          create N top-level windows titled "test child I", I from 0
//                        (default 0: a windowless program)
//   --on-close exit|ignore   on WM_CLOSE or SC_CLOSE: leave with the exit code, or do nothing
//   --on-quit exit|ignore    on WM_QUIT: leave with the exit code, or keep running
//   --close-delay MS     with --on-close exit: take MS milliseconds to close
//   --exit-code N        the code for every end of its own (default 7)
//   --exit-after MS      end by itself after MS milliseconds
//   --log FILE           append one line per close, syscommand and quit message received
//   --report FILE        write its process id and what it was given: command line, directory,
//                        --env variables, --probe-handle results
//   --env NAME           report the value of an environment variable
//   --environment FILE   write its whole environment block to FILE with the report, one
//                        NAME=VALUE a line, in the block's own order
//   --probe-handle HEX   report whether a handle value is valid in this process
//   --ready NAME         set the named event once the windows exist (a sign of life)
//   --started NAME       set the named event first of all, before any output (a time mark)
//   --ctrl-c exit|ignore on Ctrl+C to its console: log "ctrl-c" (with --log), then leave with
//                        the exit code, or keep running (default: the system's handling)
//   --spawn "OPTIONS"    start another test child with these options, on the same console,
//                        before the report, which then names it: grandchild=PID
//   --spawn-flags HEX    creation flags of that child (CREATE_BREAKAWAY_FROM_JOB: 0x1000000);
//                        a start that Windows refuses leaves the grandchild unnamed
//   --print N            first write N numbered lines to standard output ("out 1".."out N")
//                        and N to standard error ("err 1".."err N"), alternating, one write
//                        per line
//   --print-interval MS  wait MS milliseconds after each pair of --print lines
//   --hold FILE          first open FILE for reading, sharing reading and writing but not
//                        deletion (as a log viewer may), and keep it open until the end
//   --mark FILE          first append one line "ran pid=PID" to FILE (each run leaves a mark)
//   --fail-first FILE    when FILE does not exist: create it and end at once with exit code 3
//                        (a check that fails the first time only)
//   --stop-event NAME    end (with the exit code) as soon as the named event is set, whatever
//                        else it ignores: a program that only its own stop command can end
//   --set-event NAME     first set the named event (a stop command for --stop-event)
//   --grow MB            commit MB more megabytes of memory every 100 ms, for ever (a leak)
//   --flood BYTES        first write BYTES (rounded down to whole 16-byte lines "f" + 14
//                        digits + "\n", numbered from 1) to standard output as fast as it can
// The printing comes before everything else; then the child carries on as below.
// Without windows it sleeps until --exit-after, or for ever. The environment variable
// VEXKEPLOW_TESTCHILD_OPTIONS may hold more options, read after the command line's.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kOptionsVariable[] = L"VEXKEPLOW_TESTCHILD_OPTIONS";

struct Script {
  int windows = 0;
  bool exit_on_close = true;
  bool exit_on_quit = true;
  DWORD close_delay = 0;
  UINT exit_code = 7;
  DWORD exit_after = INFINITE;
  std::wstring log, report, ready, started, stop_event, set_event;
  std::vector<std::wstring> env_names;
  std::wstring environment;
  std::vector<std::wstring> probe_handles;
  // Consoles and process trees.
  std::wstring ctrl_c;  // "", "exit" or "ignore"
  std::wstring spawn;   // options of a grandchild; empty: none
  DWORD spawn_flags = 0;
  DWORD grandchild = 0;
  // Output to the standard handles.
  unsigned print_lines = 0;
  DWORD print_interval = 0;
  unsigned long long flood_bytes = 0;
  std::vector<std::wstring> hold;  // files kept open without delete sharing
  std::wstring mark;
  std::wstring fail_first;
  DWORD grow_mb = 0;
};

Script script;
std::vector<HWND> windows;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void AppendLine(const std::wstring& file, const std::wstring& line) {
  if (file.empty()) return;
  if (FILE* out = _wfopen(file.c_str(), L"ab")) {
    const std::string bytes = Utf8(line) + "\n";
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }
}

std::wstring WindowName(HWND window) {
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i] == window) return std::to_wstring(i);
  return window == nullptr ? L"thread" : L"other";
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool close_request =
      message == WM_CLOSE || (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_CLOSE);
  if (close_request) {
    if (script.exit_on_close) {
      Sleep(script.close_delay);
      ExitProcess(script.exit_code);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// --- Consoles and process trees (--ctrl-c, --spawn) ---
BOOL WINAPI ConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  AppendLine(script.log, L"ctrl-c");
  if (script.ctrl_c == L"exit") ExitProcess(script.exit_code);
  return TRUE;  // ignored
}

void HandleCtrlC() {
  if (script.ctrl_c.empty()) return;
  // A parent that ignores Ctrl+C passes that on: this child decides for itself.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

void SpawnGrandchild() {
  if (script.spawn.empty()) return;
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring command_line = L"\"" + std::wstring(path) + L"\" " + script.spawn;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, script.spawn_flags,
                      nullptr, nullptr, &startup, &info))
    return;  // the report then names no grandchild
  script.grandchild = info.dwProcessId;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}
// --- end of consoles and process trees ---

void WriteEnvironment() {
  if (script.environment.empty()) return;
  DeleteFileW(script.environment.c_str());
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* at = block; at && *at; at += wcslen(at) + 1)
    AppendLine(script.environment, at);
  FreeEnvironmentStringsW(block);
}

void WriteReport() {
  WriteEnvironment();
  if (script.report.empty()) return;
  DeleteFileW(script.report.c_str());
  AppendLine(script.report, L"pid=" + std::to_wstring(GetCurrentProcessId()));
  if (script.grandchild != 0)
    AppendLine(script.report, L"grandchild=" + std::to_wstring(script.grandchild));
  AppendLine(script.report, L"cmdline=" + std::wstring(GetCommandLineW()));
  wchar_t directory[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, directory);
  AppendLine(script.report, L"cwd=" + std::wstring(directory));
  for (const auto& name : script.env_names) {
    wchar_t value[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value, 4096);
    AppendLine(script.report, L"env:" + name + L"=" + (length ? value : L"<unset>"));
  }
  for (const auto& text : script.probe_handles) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wcstoull(text.c_str(), nullptr, 16)));
    DWORD flags = 0;
    AppendLine(script.report, L"handle:" + text + L"=" +
                                  (GetHandleInformation(handle, &flags) ? L"valid" : L"invalid"));
  }
}

void ParseOptions(const wchar_t* command_line) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(command_line, &count);
  if (args == nullptr) return;
  for (int i = 1; i + 1 < count; i += 2) {
    const std::wstring option = args[i], value = args[i + 1];
    if (option == L"--windows") script.windows = _wtoi(value.c_str());
    else if (option == L"--on-close") script.exit_on_close = value == L"exit";
    else if (option == L"--on-quit") script.exit_on_quit = value == L"exit";
    else if (option == L"--close-delay") script.close_delay = wcstoul(value.c_str(), nullptr, 0);
    else if (option == L"--exit-code") script.exit_code = wcstoul(value.c_str(), nullptr, 0);
    else if (option == L"--exit-after") script.exit_after = wcstoul(value.c_str(), nullptr, 0);
    else if (option == L"--log") script.log = value;
    else if (option == L"--report") script.report = value;
    else if (option == L"--env") script.env_names.push_back(value);
    else if (option == L"--environment") script.environment = value;
    else if (option == L"--probe-handle") script.probe_handles.push_back(value);
    else if (option == L"--ready") script.ready = value;
    else if (option == L"--started") script.started = value;
    else if (option == L"--ctrl-c") script.ctrl_c = value;
    else if (option == L"--spawn") script.spawn = value;
    else if (option == L"--spawn-flags") script.spawn_flags = wcstoul(value.c_str(), nullptr, 16);
    else if (option == L"--print") script.print_lines = wcstoul(value.c_str(), nullptr, 0);
    else if (option == L"--print-interval")
      script.print_interval = wcstoul(value.c_str(), nullptr, 0);
    else if (option == L"--flood") script.flood_bytes = wcstoull(value.c_str(), nullptr, 0);
    else if (option == L"--hold") script.hold.push_back(value);
    else if (option == L"--mark") script.mark = value;
    else if (option == L"--fail-first") script.fail_first = value;
    else if (option == L"--stop-event") script.stop_event = value;
    else if (option == L"--set-event") script.set_event = value;
    else if (option == L"--grow") script.grow_mb = wcstoul(value.c_str(), nullptr, 0);
  }
  LocalFree(args);
}

void ParseArguments() {
  ParseOptions(GetCommandLineW());
  // Options from the environment, for tests whose command line must stay free of them.
  wchar_t more[4096] = {};
  const DWORD length = GetEnvironmentVariableW(kOptionsVariable, more, 4096);
  if (length > 0 && length < 4096) ParseOptions((L"testchild " + std::wstring(more)).c_str());
}

// Output to the standard handles: unbuffered, one WriteFile per line (per block for the
// flood), so that what the host receives shows what the child wrote and in which order.
void WriteAllTo(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr)) return;
    data += written;
    size -= written;
  }
}

void PrintLines() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  for (unsigned i = 1; i <= script.print_lines; ++i) {
    const std::string out_line = "out " + std::to_string(i) + "\n";
    const std::string err_line = "err " + std::to_string(i) + "\n";
    WriteAllTo(out, out_line.data(), out_line.size());
    WriteAllTo(err, err_line.data(), err_line.size());
    if (script.print_interval > 0) Sleep(script.print_interval);
  }
}

void HoldFiles() {
  for (const auto& file : script.hold)  // left open: the process's end closes them
    CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Flood() {
  constexpr size_t kLine = 16, kLinesPerBlock = 4096;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const unsigned long long lines = script.flood_bytes / kLine;
  std::string block;
  for (unsigned long long n = 1; n <= lines;) {
    block.clear();
    for (size_t i = 0; i < kLinesPerBlock && n <= lines; ++i, ++n) {
      char line[kLine + 1];
      snprintf(line, sizeof line, "f%014llu\n", n);
      block.append(line, kLine);
    }
    WriteAllTo(out, block.data(), block.size());
  }
}

// Private memory committed, written and never freed, as a leaking program's. Written too, so
// that the figure grows where it counts resident private pages rather than the commit charge.
DWORD WINAPI Grow(void*) {
  const SIZE_T size = SIZE_T{script.grow_mb} << 20;
  for (;;) {
    if (void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
      memset(block, 1, size);
    Sleep(100);
  }
}

}  // namespace

void SignalStarted() {
  if (script.started.empty()) return;
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, script.started.c_str());
  SetEvent(started);  // left open, as the ready event
}

int main() {
  ParseArguments();
  SignalStarted();
  if (!script.set_event.empty()) {
    HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, script.set_event.c_str());
    if (stop == nullptr || !SetEvent(stop)) return 4;  // nobody waits for it: a failed command
    CloseHandle(stop);
  }
  HANDLE stop_event = nullptr;
  if (!script.stop_event.empty())
    stop_event = CreateEventW(nullptr, TRUE, FALSE, script.stop_event.c_str());
  AppendLine(script.mark, L"ran pid=" + std::to_wstring(GetCurrentProcessId()));
  if (!script.fail_first.empty()) {
    const HANDLE first = CreateFileW(script.fail_first.c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, 0, nullptr);
    if (first != INVALID_HANDLE_VALUE) {
      CloseHandle(first);
      return 3;
    }
  }
  if (script.grow_mb > 0) CloseHandle(CreateThread(nullptr, 0, Grow, nullptr, 0, nullptr));
  HandleCtrlC();
  SpawnGrandchild();
  WriteReport();
  HoldFiles();
  PrintLines();
  Flood();

  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"vexKeplowTestChild";
  RegisterClassW(&window_class);
  for (int i = 0; i < script.windows; ++i) {
    // The title carries the index that the log uses, so a test can tell the windows apart.
    const std::wstring title = L"test child " + std::to_wstring(i);
    windows.push_back(CreateWindowW(window_class.lpszClassName, title.c_str(),
                                    WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                    window_class.hInstance, nullptr));
  }
  if (!script.ready.empty()) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, script.ready.c_str());
    SetEvent(ready);  // left open: the name must outlive this call for late openers
  }

  if (script.windows == 0) {
    if (stop_event != nullptr) WaitForSingleObject(stop_event, script.exit_after);
    else Sleep(script.exit_after);
    return static_cast<int>(script.exit_code);
  }
  if (script.exit_after != INFINITE) SetTimer(nullptr, 0, script.exit_after, nullptr);

  MSG message;
  for (;;) {
    if (stop_event != nullptr) {
      const DWORD woke =
          MsgWaitForMultipleObjectsEx(1, &stop_event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (woke == WAIT_OBJECT_0) return static_cast<int>(script.exit_code);
      if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) continue;
    }
    const BOOL result = GetMessageW(&message, nullptr, 0, 0);
    if (result == -1) return 99;
    if (message.message == WM_CLOSE) AppendLine(script.log, L"close " + WindowName(message.hwnd));
    if (message.message == WM_SYSCOMMAND)
      AppendLine(script.log, L"syscommand " + WindowName(message.hwnd));
    if (message.message == WM_QUIT) {
      AppendLine(script.log, L"quit " + WindowName(message.hwnd));
      if (script.exit_on_quit) return static_cast<int>(script.exit_code);
      continue;
    }
    if (message.message == WM_TIMER && message.hwnd == nullptr)
      return static_cast<int>(script.exit_code);
    DispatchMessageW(&message);
  }
}
