#include "ctl/checks/write_access.h"

#include <aclapi.h>

#include <span>
#include <stdexcept>

#include "ctl/service/access_rules.h"
#include "ctl/service/accounts.h"
#include "ctl/checks/dry_run.h"
#include "ctl/service/program_path.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "config/command_line.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/os_error.h"

namespace ctl {

namespace {

struct DangerousRight {
  ACCESS_MASK right;
  const wchar_t* name;
};

// What lets an account replace a file's content, remove it, or give itself those rights.
constexpr DangerousRight kFileRights[] = {{FILE_WRITE_DATA, L"FILE_WRITE_DATA"},
                                          {FILE_APPEND_DATA, L"FILE_APPEND_DATA"},
                                          {DELETE, L"DELETE"},
                                          {WRITE_DAC, L"WRITE_DAC"},
                                          {WRITE_OWNER, L"WRITE_OWNER"}};
// For a folder: put a file or folder in it (a planted DLL, a program of the same name found
// first), remove or rename what is in it, or the folder itself.
constexpr DangerousRight kFolderRights[] = {{FILE_ADD_FILE, L"FILE_ADD_FILE"},
                                            {FILE_ADD_SUBDIRECTORY, L"FILE_ADD_SUBDIRECTORY"},
                                            {FILE_DELETE_CHILD, L"FILE_DELETE_CHILD"},
                                            {DELETE, L"DELETE"},
                                            {WRITE_DAC, L"WRITE_DAC"},
                                            {WRITE_OWNER, L"WRITE_OWNER"}};
// For a folder above: remove or rename the folder on the way down (or this one) so that another
// can take its place, or give oneself that right. Adding to it changes nothing below, and every
// user may add folders to a volume's root.
constexpr DangerousRight kAboveRights[] = {{FILE_DELETE_CHILD, L"FILE_DELETE_CHILD"},
                                           {DELETE, L"DELETE"},
                                           {WRITE_DAC, L"WRITE_DAC"},
                                           {WRITE_OWNER, L"WRITE_OWNER"}};

std::span<const DangerousRight> RightsFor(const CheckedPath& path) {
  if (path.above) return kAboveRights;
  if (path.folder) return kFolderRights;
  return kFileRights;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// How much of a full path is its root: "C:\", "\\server\share\", the same after "\\?\" or
// "\\?\UNC\"; 0 for a path of another form.
size_t RootLength(const std::wstring& path) {
  size_t start = 0;
  bool share = false;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    start = 8;
    share = true;
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    start = 4;
  } else if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    start = 2;
    share = true;
  }
  if (!share)
    return path.size() >= start + 3 && path[start + 1] == L':' && IsSeparator(path[start + 2])
               ? start + 3
               : 0;
  size_t end = start;
  for (int part = 0; part < 2; ++part) {  // the server, then the share
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end == start || (part == 0 && end == path.size())) return 0;
    if (end < path.size()) ++end;
  }
  return end;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  // "C:\app.exe" lies in "C:\", not in "C:".
  return slash > 0 && path[slash - 1] == L':' ? path.substr(0, slash + 1) : path.substr(0, slash);
}

void Add(std::vector<CheckedPath>& paths, std::wstring_view what, const std::wstring& path,
         bool folder, bool above = false) {
  if (path.empty() || IsRelativePath(path)) return;
  for (const CheckedPath& known : paths)
    if (SamePath(known.path, path)) return;
  paths.push_back({std::wstring(what), path, folder, above});
}

// A command value's program file and folder, as the dry run finds the file Windows will start;
// a relative or missing one is the dry run's warning, not a path to check.
void AddCommand(std::vector<CheckedPath>& paths, HKEY key, const config::OptionalValue& value) {
  const auto command = config::ReadOptionalValue(key, value);
  if (!command.Present || command.Error != 0) return;
  std::wstring params;
  std::wstring program;
  try {
    program = config::SplitCommandLine(command.Text, params);
  } catch (const std::runtime_error&) {
    return;  // no program in it: the dry run says so
  }
  if (program.empty() || IsRelativePath(program)) return;
  const std::wstring file = FileWindowsTries(program);
  if (!FileExists(file)) return;
  Add(paths, Text("%1 file", value.Name), file, false);
  Add(paths, Text("%1 folder", value.Name), FolderOf(file), true);
}

}  // namespace

std::wstring WriteAccessWarning::Text() const {
  if (error != 0)
    return DescribeError(error, ctl::Text("cannot read who may change the %1 %2", what, path));
  std::wstring list;
  for (const auto& right : rights) {
    if (!list.empty()) list += L", ";
    list += right;
  }
  return ctl::Text("%1%2 may change the %3 %4: %5", account, owner ? L" (its owner)" : L"", what,
                   path, list);
}

std::vector<std::wstring> FoldersAbove(const std::wstring& path) {
  std::vector<std::wstring> above;
  const size_t root = RootLength(path);
  if (root == 0) return above;
  size_t end = path.size();
  while (end > root && IsSeparator(path[end - 1])) --end;  // "C:\Apps\" is "C:\Apps"
  while (end > root) {
    size_t slash = end;
    while (slash > 0 && !IsSeparator(path[slash - 1])) --slash;
    if (slash <= root) {
      if (slash == root) above.push_back(path.substr(0, root));
      break;
    }
    end = slash - 1;
    while (end > root && IsSeparator(path[end - 1])) --end;
    above.push_back(path.substr(0, end));
  }
  return above;
}

std::vector<CheckedPath> PathsOfService(const std::wstring& service,
                                        const std::wstring& host_file) {
  std::vector<CheckedPath> paths;
  const DryRun run = RunDry(service);
  if (run.program_exists) {
    Add(paths, L"program file", run.tried_file, false);
    Add(paths, L"program folder", FolderOf(run.tried_file), true);
  }
  Add(paths, L"host file", host_file, false);
  Add(paths, L"host folder", FolderOf(host_file), true);
  try {
    const platform::UniqueRegistryKey key = config::OpenParametersKey(service);
    if (key) {
      const auto working = config::ReadOptionalValue(key.Get(), config::kWorkingDirectory);
      if (working.Present && working.Error == 0) Add(paths, L"working folder", working.Text, true);
      for (const config::OptionalValue* value : {&config::kOutputFile, &config::kErrorFile}) {
        const auto file = config::ReadOptionalValue(key.Get(), *value);
        if (file.Present && file.Error == 0)
          Add(paths, L"output folder", FolderOf(file.Text), true);
      }
      // The dumps hold the program's memory: whoever may rename the folder or plant a link in
      // it can have them written where they may read them.
      const auto dumps = config::ReadOptionalValue(key.Get(), config::kDumpFolder);
      if (dumps.Present && dumps.Error == 0) Add(paths, L"dump folder", dumps.Text, true);
      // Every check command runs as the service's account, as the program does: each one found
      // in the table, so that a command value added later is checked without more code here.
      for (const auto& value : config::kOptionalValues)
        if (value.Kind == config::ValueKind::CommandLine) AddCommand(paths, key.Get(), value);
    }
  } catch (const platform::EOSError&) {
    // The dry run names a key that cannot be read; no more paths to find here.
  }
  // After every path of the service itself, so that a folder that is one of them is checked
  // as such rather than as a folder above another.
  const size_t own = paths.size();
  for (size_t index = 0; index < own; ++index) {
    if (!paths[index].folder) continue;
    const std::wstring what = Text("folder above the %1", paths[index].what);
    for (const std::wstring& folder : FoldersAbove(paths[index].path))
      Add(paths, what, folder, true, true);
  }
  return paths;
}

std::vector<WriteAccessWarning> CheckWriteAccess(const CheckedPath& path,
                                                 const std::wstring& account_sid,
                                                 GroupMembership& membership) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  const DWORD status = platform::Admin().GetNamedSecurityInfoW(
      path.path.c_str(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
      nullptr, &dacl, nullptr, &descriptor);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return {{path.what, path.path, {}, {}, {}, false, status}};

  std::vector<WriteAccessWarning> warnings;
  const std::wstring owner_sid = SidText(owner);
  for (const AccessGrant& grant : GrantsOf(descriptor, FileGenericMapping(), &membership)) {
    WriteAccessWarning warning{path.what, path.path, {}, grant.sid, {}, grant.sid == owner_sid};
    for (const DangerousRight& right : RightsFor(path))
      if ((grant.rights & right.right) == right.right) warning.rights.push_back(right.name);
    if (warning.rights.empty()) continue;
    // An administrator may change anything already, elevated; asked only of those that may.
    if (IsTrustedAccount(grant.sid, account_sid) || membership.IsAdministrator(grant.sid)) continue;
    warning.account = AccountName(grant.sid);
    warnings.push_back(warning);
  }
  LocalFree(descriptor);
  return warnings;
}

std::vector<WriteAccessWarning> FindWriteAccess(const std::wstring& service,
                                                const std::wstring& host_file,
                                                const std::wstring& account) {
  DWORD error = 0;
  const std::wstring account_sid = AccountSid(account, error).value_or(L"");
  std::vector<WriteAccessWarning> warnings;
  GroupMembership membership;
  for (const CheckedPath& path : PathsOfService(service, host_file)) {
    auto found = CheckWriteAccess(path, account_sid, membership);
    warnings.insert(warnings.end(), found.begin(), found.end());
  }
  return warnings;
}

void ShowWriteAccess(Report& report, const std::vector<WriteAccessWarning>& warnings) {
  OutLine(L"Who may change what it runs");
  json::Value listed = json::Value::MakeArray();
  for (const auto& warning : warnings) {
    report.Warning(warning.Text());
    json::Value entry = json::Value::MakeObject();
    entry[L"what"] = warning.what;
    entry[L"path"] = warning.path;
    entry[L"account"] = warning.account;
    entry[L"sid"] = warning.sid;
    json::Value rights = json::Value::MakeArray();
    for (const auto& right : warning.rights) rights.Append(right);
    entry[L"rights"] = std::move(rights);
    entry[L"owner"] = warning.owner;
    entry[L"error"] = warning.error;
    listed.Append(std::move(entry));
  }
  report.Put(L"writeAccess", std::move(listed));
  if (warnings.empty())
    OutLine(L"  Only SYSTEM, Administrators, TrustedInstaller and the service's account.");
}

}  // namespace ctl
