// Who can change what a service runs: the program, the host, each check command's program (they
// run as the service's account too), the working folder and the output folders, and every folder
// above them, each checked for accounts other than the trusted ones
// that may write, replace, delete, re-permission or take over the file or folder. Whoever can do
// that can run code as the service's account.
#pragma once

#include "ctl/service/group_membership.h"
#include "ctl/cli/report.h"

#include <windows.h>

#include <string>
#include <vector>

namespace ctl {

// One account that may change one path, or a path whose descriptor could not be read (Error).
struct WriteAccessWarning {
  std::wstring what;  // "program file", "program folder", "host file", ...
  std::wstring path;
  std::wstring account;  // its name, or its SID when it has none
  std::wstring sid;
  std::vector<std::wstring> rights;  // "FILE_WRITE_DATA", "DELETE", ...
  bool owner = false;                // the account owns the path
  DWORD error = 0;                   // the descriptor could not be read
  std::wstring Text() const;         // one line, without "WARNING: "
};

// A path to check and what it is to the service.
struct CheckedPath {
  std::wstring what;
  std::wstring path;
  bool folder = false;
  // A folder above a checked one: what matters is only whether the folder on the way down can be
  // removed or renamed (and another put in its place), or its permissions changed to allow that.
  bool above = false;
};

// The paths of a service: its program file and folder (from the dry run of its next start),
// the host file and folder, the working folder, the folders of the output files, the dump
// folder, and the file and folder of each command value's program (every CommandLine value of
// the table); then the folders above each of those folders, up to the root of its volume or share. The same path is
// checked once, under its first name.
std::vector<CheckedPath> PathsOfService(const std::wstring& service, const std::wstring& host_file);

// The folders above a full path's last part, nearest first, up to its root ("C:\",
// "\\server\share\"); none for a root or a path of another form.
std::vector<std::wstring> FoldersAbove(const std::wstring& path);

// The accounts that may change a path, besides SYSTEM, Administrators and their members,
// TrustedInstaller and the service's account (its SID; empty when unknown). A deny to a group
// the account belongs to holds its rights back. A path that does not exist gives none.
std::vector<WriteAccessWarning> CheckWriteAccess(const CheckedPath& path,
                                                 const std::wstring& account_sid,
                                                 GroupMembership& membership);

// Both together, for the service with this host file and account (as the SCM stores it).
std::vector<WriteAccessWarning> FindWriteAccess(const std::wstring& service,
                                                const std::wstring& host_file,
                                                const std::wstring& account);

// show's section: the warnings, or that nobody else may change these paths.
void ShowWriteAccess(Report& report, const std::vector<WriteAccessWarning>& warnings);

}  // namespace ctl
