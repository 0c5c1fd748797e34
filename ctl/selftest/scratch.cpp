/*
 * Names, creates, removes and checks the temporary service's belongings, with the service name as
 * the one key from which the folder and account follow. NewScratch makes such a name and ScratchOf
 * accepts one back, so a scratch can be rebuilt from a name alone. Both ways of removal run
 * through Remove, which goes from the service to its registry keys to the folder and collects
 * problems instead of ending at the first. WhatIsLeft then looks at the system itself and does not
 * rely on what Remove returned.
 */
#include "ctl/selftest/scratch.h"

#include <sddl.h>

#include <cwchar>
#include <cwctype>

#include "ctl/service/event_source.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "ctl/selftest/interruption.h"
#include "ctl/service/service.h"
#include "ctl/service/service_sid.h"
#include "config/command_line.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl::selftest {

namespace {

// FindFirstFileW reports failure as INVALID_HANDLE_VALUE, not null, and its handle must be closed
// with FindClose, not CloseHandle.
struct FindTraits {
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE search) { platform::Admin().FindClose(search); }
};

// Something already gone counts as deleted, so a removal can be repeated, and a file that vanishes
// between being listed and being deleted is no error.
bool IsGone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Stops the service and waits for its end, as far as the wait goes; a service that is not
// running, or whose host has ended, is stopped.
void StopForRemoval(SC_HANDLE service, DWORD wait_milliseconds) {
  SERVICE_STATUS status = {};
  // The control also fails when the service is not running; there is then no end to wait for.
  if (!platform::Admin().ControlService(service, SERVICE_CONTROL_STOP, &status)) return;
  // With a wait of 0 the loop below does not run: the stop is sent and the function returns at
  // once.
  const ULONGLONG end = platform::Admin().GetTickCount64() + wait_milliseconds;
  while (platform::Admin().GetTickCount64() < end && !ConsoleClosing()) {
    SERVICE_STATUS_PROCESS now = {};
    DWORD needed = 0;
    // A failed query ends the wait too. Nothing is reported, since Remove goes on to delete the
    // service either way.
    if (!platform::Admin().QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                                reinterpret_cast<BYTE*>(&now), sizeof now,
                                                &needed) ||
        now.dwCurrentState == SERVICE_STOPPED)
      return;
    platform::Admin().Sleep(100);
  }
}

// Registers one path for deletion at the next restart.
DWORD DeleteAtRestart(const std::wstring& path) {
  // A null target together with the delay flag means deletion, not renaming.
  if (platform::Admin().MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return 0;
  return platform::Os().GetLastError();
}

// Declared here because RemoveScratch and AbandonScratch call it before its definition in the
// second unnamed namespace.
std::vector<std::wstring> Remove(const Scratch& scratch, DWORD wait_milliseconds, bool abandon);

// The service's folder in ProgramData, and its virtual account.
Scratch ScratchNamed(const std::wstring& service) {
  Scratch scratch;
  scratch.service = service;
  scratch.folder = Text("%1\\%2", config::ExpandEnvVars(L"%ProgramData%"), service);
  scratch.account = Text("NT SERVICE\\%1", service);
  return scratch;
}

}  // namespace

// For vexKeplow-selftest-1234-00ab12cd the rest after the prefix is 1234-00ab12cd: 13 characters,
// the dash at 4, so 13 - 4 - 1 = 8 digits follow it and process_id becomes 1234. On nullopt
// process_id is left untouched.
std::optional<Scratch> ScratchOf(const std::wstring& service, DWORD& process_id) {
  const size_t prefix = std::wcslen(kServicePrefix);
  // The length is checked first, so the comparison of prefix characters stays inside the name and
  // something is left to parse after it.
  if (service.size() <= prefix ||
      CompareStringOrdinal(service.c_str(), static_cast<int>(prefix), kServicePrefix,
                           static_cast<int>(prefix), TRUE) != CSTR_EQUAL)
    return std::nullopt;
  const std::wstring rest = service.substr(prefix);
  const size_t dash = rest.find(L'-');
  // A 32-bit id has at most 10 decimal digits; this limit also keeps the 64-bit sum below from
  // overflowing.
  if (dash == 0 || dash == std::wstring::npos || dash > 10 || rest.size() - dash - 1 != 8)
    return std::nullopt;
  ULONGLONG id = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (rest[i] < L'0' || rest[i] > L'9') return std::nullopt;
    id = id * 10 + (rest[i] - L'0');
  }
  // Ten digits can still reach 9999999999, which the cast below would cut to some other process's
  // id.
  if (id > 0xFFFFFFFF) return std::nullopt;
  for (size_t i = dash + 1; i < rest.size(); ++i)
    if (!std::iswxdigit(rest[i])) return std::nullopt;
  process_id = static_cast<DWORD>(id);
  return ScratchNamed(service);
}

// The mask keeps the low 32 bits of the tick count, so it fits the 8 hex digits ScratchOf demands:
// 0x100AB12CD gives the digits of 00AB12CD. These bits repeat after about 49.7 days; the process
// id in front sets apart self-tests running at the same time.
Scratch NewScratch() {
  return ScratchNamed(
      Text("%1%2-%3", kServicePrefix, platform::DecimalText(platform::Os().GetCurrentProcessId()),
           platform::HexText(platform::Admin().GetTickCount64() & 0xFFFFFFFF, 8, false)));
}

// The rights are given in the creating call itself, so the folder does not exist for a moment with
// those of ProgramData. A folder that already exists makes the creation fail and is not taken
// over.
void CreateScratchFolder(const Scratch& scratch, const std::vector<std::wstring>& subfolders) {
  // The account is the service's virtual account, whose SID is the service SID: known without
  // a lookup, also where the system cannot look it up.
  const std::wstring sid = ServiceSid(scratch.service);
  // Protected: nothing inherited from ProgramData, where every user may create files.
  const std::wstring sddl =
      Text("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;%1)", sid);  // modify
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    FailLast(L"cannot make the folder's security descriptor");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = platform::Admin().CreateDirectoryW(scratch.folder.c_str(), &attributes);
  // The error is read before LocalFree, which may change it, and the descriptor is freed before
  // the failure is raised.
  const DWORD made_error = made ? 0 : platform::Os().GetLastError();
  platform::Os().LocalFree(descriptor);
  if (!made) FailWith(made_error, Text("cannot create the folder %1", scratch.folder));
  for (const auto& subfolder : subfolders) {
    const std::wstring path = Text("%1\\%2", scratch.folder, subfolder);
    // No descriptor is needed here: the OICI entries of the parent folder are inherited by its
    // subfolders and files.
    if (!platform::Admin().CreateDirectoryW(path.c_str(), nullptr))
      FailLast(Text("cannot create the folder %1", path));
  }
}

// Empties the folder but leaves the folder itself to the caller: both the recursion and Remove
// call RemoveDirectoryW afterwards. By then the search handle is closed, which could otherwise
// hold the folder. An error does not end the loop; as much as possible is deleted and the first
// error is returned.
DWORD DeleteFolderTree(const std::wstring& folder) {
  DWORD first_error = 0;
  WIN32_FIND_DATAW found = {};
  platform::UniqueHandle<FindTraits> search(
      platform::Admin().FindFirstFileW(Text("%1\\*", folder).c_str(), &found));
  if (!search) {
    const DWORD error = platform::Os().GetLastError();
    return IsGone(error) ? 0 : error;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = Text("%1\\%2", folder, name);
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    DWORD error = 0;
    // Going into a link would delete the files of its target. RemoveDirectoryW on a folder link
    // removes just the link.
    if (is_folder && !is_link) error = DeleteFolderTree(path);
    // If the recursion failed, the subfolder is not empty, and trying to remove it would only hide
    // the real error.
    if (!error && !(is_folder ? platform::Admin().RemoveDirectoryW(path.c_str())
                              : platform::Os().DeleteFileW(path.c_str())))
      error = platform::Os().GetLastError();
    if (error && !IsGone(error) && !first_error) first_error = error;
  } while (platform::Admin().FindNextFileW(search.Get(), &found));
  return first_error;
}

// Restart deletions are carried out in the order registered. For a folder in which the search
// finds a.txt and then sub with b.txt, the order is a.txt, sub\b.txt, sub, folder.
DWORD DeleteFolderAtRestart(const std::wstring& folder) {
  DWORD first_error = 0;
  WIN32_FIND_DATAW found = {};
  platform::UniqueHandle<FindTraits> search(
      platform::Admin().FindFirstFileW(Text("%1\\*", folder).c_str(), &found));
  if (!search) {
    const DWORD error = platform::Os().GetLastError();
    if (IsGone(error)) return 0;
    // A folder that cannot be listed is still registered below, as it may turn out to be empty.
    first_error = error;
  } else {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = Text("%1\\%2", folder, name);
      const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      DWORD error = is_folder && !is_link ? DeleteFolderAtRestart(path) : DeleteAtRestart(path);
      if (error && !first_error) first_error = error;
    } while (platform::Admin().FindNextFileW(search.Get(), &found));
  }
  // Last: at the restart the folder is deleted only when everything in it went before.
  const DWORD error = DeleteAtRestart(folder);
  return first_error ? first_error : error;
}

std::vector<std::wstring> RemoveScratch(const Scratch& scratch, DWORD wait_milliseconds) {
  return Remove(scratch, wait_milliseconds, false);
}

// The wait of 0 skips the wait for the service's end, and the flag makes the first attempt at the
// folder the only one.
std::vector<std::wstring> AbandonScratch(const Scratch& scratch) { return Remove(scratch, 0, true); }

namespace {

// Each step runs even if an earlier one failed. An entry in the result is not always a failure: a
// folder successfully registered for the next restart is listed as well.
std::vector<std::wstring> Remove(const Scratch& scratch, DWORD wait_milliseconds, bool abandon) {
  std::vector<std::wstring> problems;
  auto& admin = platform::Admin();
  UniqueService manager(admin.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) problems.push_back(DescribeError(platform::Os().GetLastError(),
                                                 L"cannot open the service manager"));
  if (manager) {
    UniqueService service(admin.OpenServiceW(manager.Get(), scratch.service.c_str(),
                                             SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    // Taken at once, before another call can replace the last error.
    const DWORD error = service ? 0 : platform::Os().GetLastError();
    if (service) {
      StopForRemoval(service.Get(), wait_milliseconds);
      // A service already marked for deletion, for instance by an earlier removal, counts as
      // deleted.
      if (!admin.DeleteService(service.Get()) &&
          platform::Os().GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        problems.push_back(DescribeError(platform::Os().GetLastError(),
                                         Text("cannot delete the service %1", scratch.service)));
    } else if (error != ERROR_SERVICE_DOES_NOT_EXIST) {
      problems.push_back(
          DescribeError(error, Text("cannot open the service %1", scratch.service)));
    }
  }
  const LSTATUS parameters = admin.RegDeleteTreeW(
      HKEY_LOCAL_MACHINE, config::ParametersKeyPath(scratch.service).c_str());
  if (parameters != ERROR_SUCCESS && !config::IsNotFound(parameters))
    problems.push_back(DescribeError(static_cast<DWORD>(parameters),
                                     L"cannot delete its Parameters key"));
  try {
    // Reports failure by an exception; caught here so that the folder is still removed.
    UnregisterEventSource(scratch.service);
  } catch (const Failure& failure) {
    problems.push_back(failure.Text);
  }
  // The program and its output may let go of their files a moment after the host has ended.
  DWORD folder_error = 0;
  // Asked anew on each pass, since the console may begin to close during the attempts.
  const auto hurried = [&] { return abandon || ConsoleClosing(); };
  // 30 attempts with 100 ms between them give the program about 3 s to let go. Each pass sets
  // folder_error afresh, so only the last attempt's result counts.
  for (int attempt = 0; attempt < 30; ++attempt) {
    folder_error = DeleteFolderTree(scratch.folder);
    if (!folder_error && !admin.RemoveDirectoryW(scratch.folder.c_str()))
      folder_error = platform::Os().GetLastError();
    if (!folder_error || IsGone(folder_error) || hurried()) break;
    admin.Sleep(100);
  }
  if (folder_error && !IsGone(folder_error) && hurried()) {
    // No time to wait for the program to let go: what is left goes at the next restart.
    const DWORD error = DeleteFolderAtRestart(scratch.folder);
    problems.push_back(
        error ? DescribeError(error, Text("cannot delete the folder %1, nor have it deleted at the "
                                          "next restart",
                                          scratch.folder))
              : Text("the folder %1 is deleted at the next restart", scratch.folder));
  } else if (folder_error && !IsGone(folder_error)) {
    problems.push_back(
        DescribeError(folder_error, Text("cannot delete the folder %1", scratch.folder)));
  }
  return problems;
}

}  // namespace

std::vector<std::wstring> WhatIsLeft(const Scratch& scratch) {
  std::vector<std::wstring> left;
  auto& admin = platform::Admin();
  UniqueService manager(admin.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager) {
    UniqueService service(admin.OpenServiceW(manager.Get(), scratch.service.c_str(),
                                             SERVICE_QUERY_STATUS));
    const DWORD error = service ? 0 : platform::Os().GetLastError();
    // Any error but a missing service counts as left: a service that exists but refuses access is
    // listed with that error.
    if (service || error != ERROR_SERVICE_DOES_NOT_EXIST)
      left.push_back(error == ERROR_SERVICE_MARKED_FOR_DELETE || service
                         ? Text("the service %1 (marked for deletion: it goes once every program "
                                "that holds it open, such as the Services console, lets go)",
                                scratch.service)
                         : Text("the service %1 (%2)", scratch.service, DescribeError(error)));
  }
  const struct {
    std::wstring path, what;
  } keys[] = {{config::ParametersKeyPath(scratch.service), L"its Parameters key"},
              {EventSourceKeyPath(scratch.service), L"its event source"}};
  for (const auto& key : keys) {
    platform::UniqueRegistryKey opened;
    const LSTATUS status = admin.RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.path.c_str(), 0,
                                               KEY_QUERY_VALUE, opened.Receive());
    if (status != ERROR_SUCCESS) opened.Release();
    // Likewise, a key that exists but cannot be opened is listed; only a status of not found
    // clears it.
    if (!config::IsNotFound(status)) left.push_back(Text("%1 HKLM\\%2", key.what, key.path));
  }
  if (admin.GetFileAttributesW(scratch.folder.c_str()) != INVALID_FILE_ATTRIBUTES)
    left.push_back(Text("the folder %1", scratch.folder));
  return left;
}

}  // namespace ctl::selftest
