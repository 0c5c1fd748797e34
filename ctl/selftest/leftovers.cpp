#include "ctl/selftest/leftovers.h"

#include <windows.h>

#include "ctl/service/access_rules.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "ctl/selftest/scratch.h"
#include "ctl/service/accounts.h"
#include "ctl/service/service.h"
#include "ctl/service/service_sid.h"
#include "config/command_line.h"
#include "platform/admin_api.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl::selftest {

namespace {

struct FindTraits {
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE search) { platform::Admin().FindClose(search); }
};

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether the self-test whose process id a name carries may still run. A process that cannot
// be opened for another reason than its absence (87) may; so may any process that now has the
// id, since the check cannot tell. This process has made nothing yet.
bool MayStillRun(DWORD process_id) {
  if (process_id == platform::Os().GetCurrentProcessId()) return false;
  const platform::UniqueKernelHandle process(
      platform::Admin().OpenProcess(SYNCHRONIZE, FALSE, process_id));
  if (!process) return platform::Os().GetLastError() != ERROR_INVALID_PARAMETER;
  return platform::Os().WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// The service's configuration shows the self-test's: its host, its own virtual account, its
// description.
bool IsSelftestService(SC_HANDLE manager, const std::wstring& name) {
  UniqueService service(
      platform::Admin().OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG));
  if (!service) return false;
  try {
    const ServiceConfig config = QueryConfig(service.Get());
    if (!IsHostFile(BinaryFile(config.binary)) ||
        !SameText(config.account, Text("NT SERVICE\\%1", name)))
      return false;
  } catch (const Failure&) {
    return false;
  }
  DWORD error = 0;
  const auto info = QueryConfig2(service.Get(), SERVICE_CONFIG_DESCRIPTION, error);
  if (!info) return false;
  const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(info->data());
  return description->lpDescription != nullptr &&
         std::wstring(description->lpDescription) == kScratchDescription;
}

bool ServiceExists(SC_HANDLE manager, const std::wstring& name) {
  UniqueService service(
      platform::Admin().OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS));
  return service || platform::Os().GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

// The folder is as the self-test makes it: owned by SYSTEM or Administrators (which an ordinary
// user cannot give), and nobody but those and the service's SID holds a right on it.
bool IsSelftestFolder(const std::wstring& folder, const std::wstring& service) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  if (platform::Admin().GetNamedSecurityInfoW(
          folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const std::wstring owner_sid = SidText(owner);
  bool ours = owner_sid == kSystemSid || owner_sid == kAdministratorsSid;
  const std::wstring service_sid = ServiceSid(service);
  for (const AccessGrant& grant : GrantsOf(descriptor, FileGenericMapping()))
    if (grant.rights != 0 && grant.sid != kSystemSid && grant.sid != kAdministratorsSid &&
        grant.sid != service_sid)
      ours = false;
  platform::Os().LocalFree(descriptor);
  return ours;
}

void Sweep(const Scratch& scratch, LeftoverSweep& sweep) {
  const auto problems = RemoveScratch(scratch, 5000);
  if (problems.empty())
    sweep.removed.push_back(scratch.service);
  else
    for (const auto& problem : problems)
      sweep.problems.push_back(Text("%1: %2", scratch.service, problem));
}

}  // namespace

LeftoverSweep RemoveLeftovers() {
  LeftoverSweep sweep;
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  std::vector<std::wstring> swept;
  for (const auto& [name, state] : AllServices(manager.Get())) {
    DWORD process_id = 0;
    const auto scratch = ScratchOf(name, process_id);
    if (!scratch || MayStillRun(process_id) || !IsSelftestService(manager.Get(), name)) continue;
    Sweep(*scratch, sweep);
    swept.push_back(name);
  }
  // Folders whose service is gone: a console closed after the service's deletion.
  const std::wstring data = config::ExpandEnvVars(L"%ProgramData%");
  WIN32_FIND_DATAW found = {};
  platform::UniqueHandle<FindTraits> search(platform::Admin().FindFirstFileW(
      Text("%1\\%2*", data, kServicePrefix).c_str(), &found));
  if (!search) return sweep;
  std::vector<std::wstring> folders;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      folders.push_back(found.cFileName);
  } while (platform::Admin().FindNextFileW(search.Get(), &found));
  for (const auto& name : folders) {
    DWORD process_id = 0;
    const auto scratch = ScratchOf(name, process_id);
    bool done = false;
    for (const auto& service : swept) done |= SameText(service, name);
    if (!scratch || done || MayStillRun(process_id) || ServiceExists(manager.Get(), name) ||
        !IsSelftestFolder(scratch->folder, name))
      continue;
    Sweep(*scratch, sweep);
  }
  return sweep;
}

}  // namespace ctl::selftest
