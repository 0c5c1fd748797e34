// The test double of the administration seam: real Windows, except that the standard handles
// are the double's own (what the tool writes is recorded; standard input is a console only when
// a test says so, and then reads what the test typed). Tests derive from it and override the
// single calls whose failure or arguments they need.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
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
  // Security descriptors of files given whole (self-relative), for what SDDL cannot say here
  // (Wine reads no conditional ACEs); taken before file_security.
  std::map<std::wstring, std::vector<BYTE>> file_descriptors;
  // Accounts LookupAccountNameW finds (name, any case -> SID string) before the system is asked.
  std::map<std::wstring, std::wstring> account_sids;
  // Accounts LookupAccountSidW names (SID string -> "DOMAIN\name"), as users, before the system
  // is asked; NetUserGetLocalGroups answers for these from local_groups ("DOMAIN\name" -> local
  // group names), NERR_UserNotFound for one not there. Only level 0 and LG_INCLUDE_INDIRECT are
  // accepted, as documented.
  std::map<std::wstring, std::wstring> user_names;
  std::map<std::wstring, std::vector<std::wstring>> local_groups;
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
  BOOL LookupAccountSidW(const wchar_t* system, PSID sid, wchar_t* name, DWORD* name_size,
                         wchar_t* domain, DWORD* domain_size, SID_NAME_USE* use) override;
  DWORD NetUserGetLocalGroups(const wchar_t* server, const wchar_t* user, DWORD level, DWORD flags,
                              BYTE** buffer, DWORD max_length, DWORD* read, DWORD* total) override;

  // Deletions registered for the next restart (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT and
  // no new name), in order; kept here, never given to the system. Windows takes them only from
  // an administrator or LocalSystem (5 otherwise, here when token_elevated is false); at the
  // restart a folder goes only when it is empty by then (RestartLeaves replays that).
  std::vector<std::wstring> restart_deletions;
  BOOL MoveFileExW(const wchar_t* existing, const wchar_t* target, DWORD flags) override;
  // What the restart would leave of a folder: its paths (itself included) that are not deleted
  // when the registered deletions run in order, a folder only when nothing is left in it.
  std::vector<std::wstring> RestartLeaves(const std::wstring& folder) const;

  // Standard error as text (UTF-8 decoded).
  std::wstring Err() const;
  std::wstring Out() const;

  // The SCM's access checks, which Wine does not make: each SCM handle opened through the
  // double is remembered with the access it was opened with, and a call on it that lacks a right
  // its documentation requires fails with ERROR_ACCESS_DENIED, as on Windows (admin_double_rights).
  std::vector<std::wstring> refused;  // each refused call: "<function>: <missing rights>"
  bool token_elevated = true;         // TokenElevation of the tool's token
  // Service SID types (SERVICE_CONFIG_SERVICE_SID_INFO) by service name, any case, kept as
  // Windows keeps them for services opened through the double (a new service has none); Wine
  // answers 124 for the level, as it does with this false.
  bool service_sid_info = true;
  struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
  };
  std::map<std::wstring, DWORD, NoCaseLess> sid_types;

  SC_HANDLE OpenSCManagerW(const wchar_t* machine, const wchar_t* database, DWORD access) override;
  SC_HANDLE OpenServiceW(SC_HANDLE manager, const wchar_t* name, DWORD access) override;
  SC_HANDLE CreateServiceW(SC_HANDLE manager, const wchar_t* name, const wchar_t* display_name,
                           DWORD access, DWORD type, DWORD start_type, DWORD error_control,
                           const wchar_t* binary, const wchar_t* load_order_group, DWORD* tag_id,
                           const wchar_t* dependencies, const wchar_t* account,
                           const wchar_t* password) override;
  BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD type, DWORD start_type, DWORD error_control,
                            const wchar_t* binary, const wchar_t* load_order_group, DWORD* tag_id,
                            const wchar_t* dependencies, const wchar_t* account,
                            const wchar_t* password, const wchar_t* display_name) override;
  BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD level, void* info) override;
  BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                           DWORD* needed) override;
  BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size,
                            DWORD* needed) override;
  BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer, DWORD size,
                            DWORD* needed) override;
  BOOL EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state,
                             BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned,
                             DWORD* resume, const wchar_t* group) override;
  BOOL StartServiceW(SC_HANDLE service, DWORD count, const wchar_t** arguments) override;
  BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) override;
  BOOL DeleteService(SC_HANDLE service) override;
  BOOL CloseServiceHandle(SC_HANDLE handle) override;
  BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                           void* information, DWORD size, DWORD* needed) override;

  // Remembers a handle that a derived double made itself, with the access it stands for.
  void Grant(SC_HANDLE handle, DWORD access, bool is_manager, const std::wstring& service = {});

  // Sections (admin_double_sections): each one opened through the double is remembered with its
  // access; GetSecurityInfo on it without READ_CONTROL, and a view beyond that access, fail with
  // ERROR_ACCESS_DENIED as on Windows (Wine checks neither). section_owner, when not empty, is
  // the owner (SID string) that GetSecurityInfo reports for them instead of the real one.
  std::map<HANDLE, DWORD> section_access;
  std::wstring section_owner;
  HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const wchar_t* name) override;
  void* MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high, DWORD offset_low,
                      SIZE_T size) override;
  DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                        PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                        PSECURITY_DESCRIPTOR* descriptor) override;

  // The system's version as RtlGetVersion answers it; the real one when not set. Windows 7 and
  // Server 2008 R2 are 6.1 (no nested jobs), Windows 8 and Server 2012 6.2, 10 and later 10.0.
  struct SystemVersion {
    DWORD major = 0, minor = 0, build = 0;
  };
  std::optional<SystemVersion> system_version;
  LONG RtlGetVersion(OSVERSIONINFOW* info) override;

 private:
  struct Granted {
    DWORD access = 0;
    bool is_manager = false;
    std::wstring service;  // the name of the service it stands for
  };
  // The SID type kept for the service behind a handle; nullptr when the system answers.
  DWORD* SidTypeOf(SC_HANDLE handle);
  std::map<SC_HANDLE, Granted> granted_;
  // False (ERROR_ACCESS_DENIED set, the refusal recorded) when a remembered handle lacks a right.
  bool Allows(SC_HANDLE handle, DWORD needed, const wchar_t* function);
};

// The Application log as a reader sees it, with the records a test puts in (oldest first), read
// as ReadEventLogW reads: whole records only, ERROR_INSUFFICIENT_BUFFER with the size needed
// when the next one does not fit, ERROR_HANDLE_EOF at the end; the read flags and the buffer size
// checked as Windows checks them. Everything else is real (message files load for real).
class EventLogDouble : public AdminDouble {
 public:
  struct Entry {
    std::wstring source;
    WORD type = EVENTLOG_ERROR_TYPE;
    DWORD id = 0;
    std::vector<std::wstring> inserts;
    DWORD time = 1800000000;  // seconds since 1970
  };
  std::vector<Entry> entries;
  std::vector<DWORD> buffer_sizes;  // of every read, in order
  int open_logs = 0;

  HANDLE OpenEventLogW(const wchar_t* server, const wchar_t* source) override;
  BOOL ReadEventLogW(HANDLE log, DWORD flags, DWORD offset, void* buffer, DWORD size, DWORD* read,
                     DWORD* needed) override;
  BOOL CloseEventLog(HANDLE log) override;

 private:
  size_t next_ = 0;  // records already read
};

}  // namespace testing_support
