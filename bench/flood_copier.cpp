// The floor of output capture for the benchmark: starts a program with its standard output on
// an anonymous pipe of 64 KiB and copies the pipe into a file in 64 KiB blocks, one read and
// one write at a time, until the program's end of the pipe closes. That is the least any host
// that keeps a program's output must do. With --direct the program writes into the file itself.
//
//   flood_copier.exe [--direct] FILE PROGRAM [ARGUMENT ...]
//
// Exit code: 0 when the copy reached the pipe's end, 1 on any failure.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  const bool direct = argc > 1 && std::wstring(argv[1]) == L"--direct";
  const int first = direct ? 3 : 2;  // the program's path
  if (argc <= first) return 1;
  const wchar_t* file_name = argv[first - 1];
  std::wstring command_line;  // the benchmark's arguments hold no quotes
  for (int i = first; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (!command_line.empty()) command_line += L' ';
    command_line += argument.find(L' ') == std::wstring::npos ? argument : L'"' + argument + L'"';
  }

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE file = CreateFileW(file_name, GENERIC_WRITE, FILE_SHARE_READ, direct ? &inheritable : nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  constexpr DWORD kBlock = 64 * 1024;
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!direct) {
    if (!CreatePipe(&read_end, &write_end, &inheritable, kBlock)) return 1;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = direct ? file : write_end;
  startup.hStdError = startup.hStdOutput;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return 1;
  CloseHandle(process.hThread);
  if (direct) {
    WaitForSingleObject(process.hProcess, INFINITE);
    return 0;
  }
  CloseHandle(write_end);  // the pipe ends when the program's copy closes
  static char block[kBlock];
  DWORD read = 0, written = 0;
  while (ReadFile(read_end, block, kBlock, &read, nullptr) && read > 0)
    if (!WriteFile(file, block, read, &written, nullptr) || written != read) return 1;
  const bool ended = GetLastError() == ERROR_BROKEN_PIPE;
  CloseHandle(file);
  WaitForSingleObject(process.hProcess, INFINITE);
  return ended ? 0 : 1;
}
