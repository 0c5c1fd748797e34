// Who can change what a service runs: the program, the host, the working folder and the output
// folders, each checked for accounts other than the trusted ones that may write, replace,
// delete, re-permission or take over the file or folder. Whoever can do that can run code as
// the service's account.
#pragma once

#include "ctl/report.h"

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
};

// The paths of a service: its program file and folder (from the dry run of its next start),
// the host file and folder, the working folder, and the folders of the output files. The same
// path is checked once, under its first name.
std::vector<CheckedPath> PathsOfService(const std::wstring& service, const std::wstring& host_file);

// The accounts that may change a path, besides SYSTEM, Administrators, TrustedInstaller and
// the service's account (its SID; empty when unknown). A path that does not exist gives none.
std::vector<WriteAccessWarning> CheckWriteAccess(const CheckedPath& path,
                                                 const std::wstring& account_sid);

// Both together, for the service with this host file and account (as the SCM stores it).
std::vector<WriteAccessWarning> FindWriteAccess(const std::wstring& service,
                                                const std::wstring& host_file,
                                                const std::wstring& account);

// show's section: the warnings, or that nobody else may change these paths.
void ShowWriteAccess(Report& report, const std::vector<WriteAccessWarning>& warnings);

}  // namespace ctl
