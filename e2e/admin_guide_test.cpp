// Every sc.exe, reg.exe and vexKeplowctl line of the administrator's guide's ```bat blocks, run
// as written at a command prompt, in order, against the test prefix's real SCM and registry.
// Lines in ```cmd and ```powershell blocks are for Windows only and are not run here.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/test_service.h"
#include "testing/child_script.h"

namespace {

const wchar_t* const kGuideServices[] = {L"MyApp", L"MyOtherApp", L"MyWebApp"};
const wchar_t kToolFolder[] = L"C:\\Program Files\\vexKeplow";

std::vector<std::wstring> GuideCommands() {
  std::vector<std::wstring> commands;
  bool in_bat_block = false;
  for (const auto& line : testing_support::ReadLines(VEXKEPLOW_SOURCE_DIR L"/docs/admin-guide.md")) {
    if (line.rfind(L"```", 0) == 0) {
      in_bat_block = !in_bat_block && line == L"```bat";
      continue;
    }
    if (in_bat_block && (line.rfind(L"sc.exe ", 0) == 0 || line.rfind(L"reg.exe ", 0) == 0))
      commands.push_back(line);
    // The tool as typed in its own folder: run from there.
    if (in_bat_block && line.rfind(L"vexKeplowctl ", 0) == 0)
      commands.push_back(L"\"" + std::wstring(kToolFolder) + L"\\vexKeplowctl.exe\"" +
                         line.substr(12));
  }
  return commands;
}

// Runs a line as cmd.exe runs what is typed at its prompt; returns the exit code.
DWORD RunAtPrompt(const std::wstring& line) {
  std::wstring command_line = L"cmd.exe /d /s /c \"" + line + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return GetLastError();
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, 60000);
  const DWORD code = testing_support::ExitCodeOf(info.hProcess);
  CloseHandle(info.hProcess);
  return code;
}

DWORD ServiceState(const wchar_t* name) {
  e2e::UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  e2e::UniqueScHandle service(OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS));
  SERVICE_STATUS status = {};
  if (!service || !QueryServiceStatus(service.Get(), &status)) return 0;
  return status.dwCurrentState;
}

// What an earlier, interrupted run may have left: the guide's services and their processes.
void RemoveGuideServices() {
  e2e::UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  for (const wchar_t* name : kGuideServices) {
    e2e::UniqueScHandle service(OpenServiceW(manager.Get(), name, SERVICE_ALL_ACCESS));
    if (!service) continue;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                         sizeof status, &needed);
    if (HANDLE host = OpenProcess(PROCESS_TERMINATE, FALSE, status.dwProcessId)) {
      TerminateProcess(host, 1);
      CloseHandle(host);
    }
    DeleteService(service.Get());
  }
}

void Install(const std::wstring& from, const std::wstring& folder, const std::wstring& file) {
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(from.c_str(), (folder + L"\\" + file).c_str(), FALSE)) << GetLastError();
}

TEST(AdminGuide, ScAndRegCommandsRunAsWritten) {
  const auto commands = GuideCommands();
  ASSERT_GE(commands.size(), 8u) << "the guide's command blocks were not found";
  RemoveGuideServices();
  // The files the guide's examples name: the host, a program that runs until it is stopped,
  // and a tool that ends at once.
  Install(testing_support::HostPath(), kToolFolder, L"vexKeplow.exe");
  Install(testing_support::ExeDirectory() + L"\\vexKeplowctl.exe", kToolFolder,
          L"vexKeplowctl.exe");
  Install(testing_support::TestChildPath(), L"C:\\Program Files\\MyApp", L"myapp.exe");
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  Install(std::wstring(system) + L"\\hostname.exe", L"C:\\Tools", L"tool.exe");

  for (const auto& command : commands) {
    EXPECT_EQ(RunAtPrompt(command), 0u) << command;
    // A stop is done when the SCM says so; the next line may depend on it.
    for (const wchar_t* name : kGuideServices) {
      if (command != L"sc.exe stop " + std::wstring(name)) continue;
      for (int i = 0; i < 200 && ServiceState(name) != SERVICE_STOPPED; ++i) Sleep(100);
      EXPECT_EQ(ServiceState(name), static_cast<DWORD>(SERVICE_STOPPED)) << command;
    }
  }
  for (const wchar_t* name : kGuideServices)
    EXPECT_EQ(ServiceState(name), 0u) << name << " is still installed";
  RemoveGuideServices();
}

}  // namespace
