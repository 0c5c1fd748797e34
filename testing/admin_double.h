// The test double of the administration seam: real Windows, except that the standard handles
// are the double's own (what the tool writes is recorded; standard input is a console only when
// a test says so, and then reads what the test typed). Tests derive from it and override the
// single calls whose failure or arguments they need.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/admin_api.h"

namespace testing_support {

class AdminDouble : public platform::RealAdminApi {
 public:
  // What the tool wrote: bytes to a redirected handle, UTF-16 units to a console.
  std::string out_bytes, err_bytes;
  std::wstring console_text;
  bool output_is_console = false;

  bool input_is_console = false;
  std::wstring typed;              // what ReadConsoleW returns
  std::vector<DWORD> input_modes;  // every SetConsoleMode of standard input, in order
  DWORD input_mode = ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;

  HANDLE GetStdHandle(DWORD which) override;
  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override;
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override;
  BOOL WriteConsoleW(HANDLE console, const wchar_t* text, DWORD length, DWORD* written) override;
  BOOL ReadConsoleW(HANDLE console, wchar_t* buffer, DWORD length, DWORD* read) override;
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) override;

  // Security descriptors of files (SDDL) by full path, any case, given instead of the file
  // system's; other_files_security, when not empty, for every other path. A SACL is refused
  // (1314) as it is to a caller without the security privilege, and only the parts asked for
  // come back, as GetNamedSecurityInfoW does.
  std::map<std::wstring, std::wstring> file_security;
  std::wstring other_files_security;
  // Accounts LookupAccountNameW finds (name, any case -> SID string) before the system is asked.
  std::map<std::wstring, std::wstring> account_sids;
  // Every RegSetKeySecurity that the double let through: what was set, as SDDL.
  struct KeySecurity {
    SECURITY_INFORMATION info;
    std::wstring sddl;
  };
  std::vector<KeySecurity> key_security_set;
  // The access each key was opened with: RegSetKeySecurity needs WRITE_DAC (WRITE_OWNER for the
  // owner), RegGetKeySecurity READ_CONTROL; Wine checks neither, Windows answers 5.
  std::map<HKEY, REGSAM> key_access;

  DWORD GetNamedSecurityInfoW(const wchar_t* path, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                              PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                              PSECURITY_DESCRIPTOR* descriptor) override;
  LSTATUS RegCreateKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                          HKEY* key) override;
  LSTATUS RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                        HKEY* key) override;
  LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                            DWORD* size) override;
  LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info,
                            PSECURITY_DESCRIPTOR descriptor) override;
  BOOL LookupAccountNameW(const wchar_t* system, const wchar_t* name, PSID sid, DWORD* sid_size,
                          wchar_t* domain, DWORD* domain_size, SID_NAME_USE* use) override;

  // Standard error as text (UTF-8 decoded).
  std::wstring Err() const;
  std::wstring Out() const;
};

}  // namespace testing_support
