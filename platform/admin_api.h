// The door through which vexKeplowctl reaches Windows for service administration: the SCM's
// writes and queries, registry writes, processes it inspects, files it checks and the console.
//
// Kept apart from WinApi so that the host's own interface and executable stay as they are.
// Reads of the Parameters key go through WinApi (platform::Os()), since the tool reuses the
// host's reading code for them. RealAdminApi forwards each call unchanged; it holds no state.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <accctrl.h>
#include <tlhelp32.h>

namespace platform {

// The abstract set of operations that Windows or a double can stand behind. Members keep the
// Windows names with their W suffix, so the windows.h macros that map plain names to A or W forms
// do not rewrite them. Failure is reported as in Windows: BOOL and handle results leave the reason
// in GetLastError, while LSTATUS, the network and the Installer calls return the code itself. A
// double has to follow the same split, calling SetLastError where needed. A new operation needs a
// declaration here, an override in RealAdminApi and a body in the source file.
class AdminApi {
 public:
  // Lets an implementation be destroyed correctly through an AdminApi pointer.
  virtual ~AdminApi() = default;

  // Service Control Manager.
  virtual SC_HANDLE OpenSCManagerW(const wchar_t* machine, const wchar_t* database,
                                   DWORD access) = 0;
  // The access mask is checked here, and later calls on the handle can do only what it granted.
  // Null means failure; the last error tells a missing service (ERROR_SERVICE_DOES_NOT_EXIST) from
  // a refused one (ERROR_ACCESS_DENIED).
  virtual SC_HANDLE OpenServiceW(SC_HANDLE manager, const wchar_t* name, DWORD access) = 0;
  // The binary string may carry arguments, so a path with spaces needs its own quotes.
  // Dependencies is a list of null-terminated names closed by one more null. A null account means
  // LocalSystem. The returned handle is open and has to be closed like one from OpenServiceW.
  virtual SC_HANDLE CreateServiceW(SC_HANDLE manager, const wchar_t* name,
                                   const wchar_t* display_name, DWORD access, DWORD type,
                                   DWORD start_type, DWORD error_control, const wchar_t* binary,
                                   const wchar_t* load_order_group, DWORD* tag_id,
                                   const wchar_t* dependencies, const wchar_t* account,
                                   const wchar_t* password) = 0;
  // Changes only what is given: SERVICE_NO_CHANGE in the three numbers and null in the strings
  // leave the stored setting alone. Passing 0 for a number is a value, not a way to skip it.
  virtual BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD type, DWORD start_type,
                                    DWORD error_control, const wchar_t* binary,
                                    const wchar_t* load_order_group, DWORD* tag_id,
                                    const wchar_t* dependencies, const wchar_t* account,
                                    const wchar_t* password, const wchar_t* display_name) = 0;
  // The level decides which structure info must point at, for example SERVICE_DESCRIPTIONW for
  // SERVICE_CONFIG_DESCRIPTION. Being a void pointer, a mismatch is not caught at compile time.
  virtual BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD level, void* info) = 0;
  // Usually called twice: first with size 0, which fails with ERROR_INSUFFICIENT_BUFFER and sets
  // needed, then with a buffer of that many bytes. The strings in config point into the same
  // buffer, so it must outlive their use.
  virtual BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                                   DWORD* needed) = 0;
  virtual BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size,
                                    DWORD* needed) = 0;
  // For SC_STATUS_PROCESS_INFO the buffer receives a SERVICE_STATUS_PROCESS, which adds the
  // process id to the state. That id is 0 when the service is stopped.
  virtual BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer,
                                    DWORD size, DWORD* needed) = 0;
  // Resume must be 0 on the first call. When the buffer cannot hold all services, the call fails
  // with ERROR_MORE_DATA yet has filled in returned entries, and resume tells the next call where
  // to go on. Treating that error as a plain failure would lose services.
  virtual BOOL EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state,
                                     BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned,
                                     DWORD* resume, const wchar_t* group) = 0;
  // Success means that the start was accepted, not that the service is running. It may still be in
  // SERVICE_START_PENDING, so a caller that needs it running has to poll QueryServiceStatusEx.
  virtual BOOL StartServiceW(SC_HANDLE service, DWORD count, const wchar_t** arguments) = 0;
  // As with starting, a successful stop request may leave the service in SERVICE_STOP_PENDING;
  // status shows the state last reported to the service manager.
  virtual BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) = 0;
  // Only marks the service for deletion. The entry goes away once the service has stopped and the
  // open handles to it are closed; until then, creating the same name fails with
  // ERROR_SERVICE_MARKED_FOR_DELETE.
  virtual BOOL DeleteService(SC_HANDLE service) = 0;
  // Takes both manager and service handles. These are not kernel handles, so CloseHandle is the
  // wrong call for them.
  virtual BOOL CloseServiceHandle(SC_HANDLE handle) = 0;

  // Registry writes and enumeration.
  virtual LSTATUS RegCreateKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                                  HKEY* key) = 0;
  // Size is in bytes and, for string types, includes the terminating null: L"auto" is 5 wide
  // characters with its null, so size is 10.
  virtual LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD type, const BYTE* data,
                                 DWORD size) = 0;
  virtual LSTATUS RegDeleteValueW(HKEY key, const wchar_t* name) = 0;
  // Removes the subkey with all that lies beneath it. With a null path it empties root itself,
  // deleting its subkeys and values, so a path lost by mistake widens the deletion.
  virtual LSTATUS RegDeleteTreeW(HKEY root, const wchar_t* path) = 0;
  // On entry name_length is the buffer's capacity in characters with the null; on return it is the
  // name's length without it. It must be reset before each call, or the next longer name fails.
  // Count index up from 0 until ERROR_NO_MORE_ITEMS, and do not delete values meanwhile, since
  // that shifts the indexes.
  virtual LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* name_length,
                                DWORD* type) = 0;

  // Processes and time.
  virtual HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) = 0;
  // Creation and exit are points in time, while kernel and user are durations, in units of 100 ns:
  // 10,000,000 is one second. Exit has no defined content while the process runs. Windows reuses
  // process ids, so id and creation time together identify a process.
  virtual BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                               FILETIME* user) = 0;
  // Fails with INVALID_HANDLE_VALUE, not null, which is why SnapshotHandleTraits has its own
  // Empty().
  virtual HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) = 0;
  // The caller must set entry's dwSize to sizeof(PROCESSENTRY32W) first, or the call fails.
  virtual BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) = 0;
  // False with ERROR_NO_MORE_FILES is the normal end of the list.
  virtual BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) = 0;
  // UTC in the same 100 ns units as the creation time from GetProcessTimes, so subtracting the two
  // gives a process's age.
  virtual void GetSystemTimeAsFileTime(FILETIME* time) = 0;
  // Milliseconds since the system started. It does not jump when the clock is set, which makes it
  // the one to use for timeouts.
  virtual ULONGLONG GetTickCount64() = 0;
  // Being part of the interface, waits can be answered by a double without real time passing.
  virtual void Sleep(DWORD milliseconds) = 0;

  // Files and the tool's own module.
  virtual DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) = 0;
  // The result has two meanings. If the path fits, it is the length without the null; if not, it
  // is the size needed with it. For an 8-character path, a buffer of 260 gives 8, and a buffer of
  // 8 gives 9. Only a nonzero result below size is success.
  virtual DWORD GetFullPathNameW(const wchar_t* path, DWORD size, wchar_t* buffer) = 0;
  // Failure is INVALID_FILE_ATTRIBUTES, which has all bits set, so compare with it before testing
  // any single attribute.
  virtual DWORD GetFileAttributesW(const wchar_t* path) = 0;
  virtual DWORD GetFileVersionInfoSizeW(const wchar_t* path, DWORD* handle) = 0;
  virtual BOOL GetFileVersionInfoW(const wchar_t* path, DWORD size, void* data) = 0;
  // The result points into block, which must therefore stay alive and unchanged while it is used.
  // Length counts characters for string values and bytes for the root's VS_FIXEDFILEINFO.
  virtual BOOL VerQueryValueW(const void* block, const wchar_t* sub_block, void** buffer,
                              UINT* length) = 0;
  // The system's own splitting of a command line, as a program's argv receives it.
  virtual wchar_t** CommandLineToArgvW(const wchar_t* command_line, int* count) = 0;

  // The event log as a reader sees it, and message files loaded for their texts alone.
  virtual HANDLE OpenEventLogW(const wchar_t* server, const wchar_t* source) = 0;
  // One call can return several records of varying length; step through them by each record's
  // Length, within the bytes in read. ERROR_HANDLE_EOF ends the log, and ERROR_INSUFFICIENT_BUFFER
  // means that needed holds the size for the next record.
  virtual BOOL ReadEventLogW(HANDLE log, DWORD flags, DWORD offset, void* buffer, DWORD size,
                             DWORD* read, DWORD* needed) = 0;
  virtual BOOL CloseEventLog(HANDLE log) = 0;
  virtual HMODULE LoadLibraryExW(const wchar_t* file, DWORD flags) = 0;
  virtual BOOL FreeLibrary(HMODULE module) = 0;

  // Console and standard handles.
  virtual HANDLE GetStdHandle(DWORD which) = 0;
  // Fails for a handle redirected to a file or pipe, which is a way to tell those from a real
  // console. WriteConsoleW fails for them too, and WriteFile is the call that works.
  virtual BOOL GetConsoleMode(HANDLE console, DWORD* mode) = 0;
  // The mode belongs to the console and outlasts the process that set it. Read the old mode first
  // and put it back, for instance after turning echo off.
  virtual BOOL SetConsoleMode(HANDLE console, DWORD mode) = 0;
  virtual BOOL WriteConsoleW(HANDLE console, const wchar_t* text, DWORD length, DWORD* written) = 0;
  // The text is not null-terminated; read gives its length. In the usual line mode it includes the
  // line end: typing yes and Enter gives 5 characters.
  virtual BOOL ReadConsoleW(HANDLE console, wchar_t* buffer, DWORD length, DWORD* read) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) = 0;

  // The tool's own token: whether it runs elevated.
  virtual BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) = 0;
  virtual BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                   void* information, DWORD size, DWORD* needed) = 0;
  // Security descriptors and accounts: who may change the files a service runs, and who may
  // read its Parameters key. The key is opened here (not through WinApi) for its descriptor.
  virtual DWORD GetNamedSecurityInfoW(const wchar_t* path, SE_OBJECT_TYPE type,
                                      SECURITY_INFORMATION info, PSID* owner, PSID* group,
                                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) = 0;
  virtual LSTATUS RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                                HKEY* key) = 0;
  // On entry size is the buffer's capacity in bytes. If that is too small, the call returns
  // ERROR_INSUFFICIENT_BUFFER and sets size to what is needed. The key must have been opened with
  // READ_CONTROL.
  virtual LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info,
                                    PSECURITY_DESCRIPTOR descriptor, DWORD* size) = 0;
  // The info flags choose which parts of the descriptor are written. Replacing the DACL needs a
  // key opened with WRITE_DAC, and the owner one opened with WRITE_OWNER.
  virtual LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info,
                                    PSECURITY_DESCRIPTOR descriptor) = 0;
  // Both sizes go in as capacities in characters. ERROR_NONE_MAPPED means that no name was found
  // for the SID, as happens with a deleted account.
  virtual BOOL LookupAccountSidW(const wchar_t* system, PSID sid, wchar_t* name, DWORD* name_size,
                                 wchar_t* domain, DWORD* domain_size, SID_NAME_USE* use) = 0;
  // The units differ: sid_size is in bytes, domain_size in characters. The domain buffer is needed
  // even when only the SID is of interest.
  virtual BOOL LookupAccountNameW(const wchar_t* system, const wchar_t* name, PSID sid,
                                  DWORD* sid_size, wchar_t* domain, DWORD* domain_size,
                                  SID_NAME_USE* use) = 0;
  // The local groups of a user account (NET_API_STATUS codes): whom a deny to a group holds
  // back, and who is an administrator. The buffer goes back through NetApiBufferFree.
  virtual DWORD NetUserGetLocalGroups(const wchar_t* server, const wchar_t* user, DWORD level,
                                      DWORD flags, BYTE** buffer, DWORD max_length, DWORD* read,
                                      DWORD* total) = 0;
  virtual DWORD NetApiBufferFree(void* buffer) = 0;
  // The self-test's scratch folder, its test program's window and the system it runs on.
  virtual BOOL CreateDirectoryW(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) = 0;
  // Removes only an empty folder, so its contents have to be deleted first.
  virtual BOOL RemoveDirectoryW(const wchar_t* path) = 0;
  // The self-test's copy of the tool, and what a closed console leaves to the next restart.
  virtual BOOL CopyFileW(const wchar_t* existing, const wchar_t* copy, BOOL fail_if_exists) = 0;
  // With MOVEFILE_DELAY_UNTIL_REBOOT and a null target, the file is deleted at the next restart.
  // That request is stored for the whole machine and needs administrator rights.
  virtual BOOL MoveFileExW(const wchar_t* existing, const wchar_t* target, DWORD flags) = 0;
  // Returns INVALID_HANDLE_VALUE on failure, not null. On success found already holds the first
  // match, so handle it before calling FindNextFileW, and close the search with FindClose.
  virtual HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* found) = 0;
  virtual BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found) = 0;
  virtual BOOL FindClose(HANDLE search) = 0;
  virtual ATOM RegisterClassExW(const WNDCLASSEXW* window_class) = 0;
  // The window procedure runs before this returns, receiving WM_NCCREATE and WM_CREATE with
  // parameter inside, so whatever it relies on must be ready by then.
  virtual HWND CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* title,
                               DWORD style, int x, int y, int width, int height, HWND parent,
                               HMENU menu, HINSTANCE instance, void* parameter) = 0;
  // Works only on the thread that created the window.
  virtual BOOL DestroyWindow(HWND window) = 0;
  virtual FARPROC GetProcAddress(HMODULE module, const char* name) = 0;
  // The host's health board: opened for reading, its owner checked before it is believed.
  virtual HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const wchar_t* name) = 0;
  // The two offset halves must form a multiple of the allocation granularity, and size 0 maps
  // through to the end of the section. The view stays valid after the section handle is closed,
  // until UnmapViewOfFile gets the same address back.
  virtual void* MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high, DWORD offset_low,
                              SIZE_T size) = 0;
  virtual BOOL UnmapViewOfFile(const void* view) = 0;
  virtual DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                PSECURITY_DESCRIPTOR* descriptor) = 0;
  // The system's own version (ntdll's RtlGetVersion, an NTSTATUS): what the system can do, such
  // as nesting jobs (Windows 8 and later). GetVersionExW answers 6.2 to any program without a
  // compatibility manifest, and this tool has none.
  virtual LONG RtlGetVersion(OSVERSIONINFOW* info) = 0;

  // Windows Installer: the products installed under an upgrade code (msi.dll).
  virtual UINT MsiEnumRelatedProductsW(const wchar_t* upgrade_code, DWORD index,
                                       wchar_t* product_code) = 0;
  // Length goes in as the capacity in characters with the null and comes back without it. After
  // ERROR_MORE_DATA, add 1 to the returned length before allocating.
  virtual UINT MsiGetProductInfoW(const wchar_t* product_code, const wchar_t* property,
                                  wchar_t* value, DWORD* length) = 0;
};

// Forwards every operation to Windows as it stands.
class RealAdminApi : public AdminApi {
 public:
  // The override keyword makes the compiler reject a signature that drifts from AdminApi. Without
  // it a changed parameter would declare a separate function and leave the class abstract.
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

  LSTATUS RegCreateKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                          HKEY* key) override;
  LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD type, const BYTE* data,
                         DWORD size) override;
  LSTATUS RegDeleteValueW(HKEY key, const wchar_t* name) override;
  LSTATUS RegDeleteTreeW(HKEY root, const wchar_t* path) override;
  LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* name_length,
                        DWORD* type) override;

  HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) override;
  BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                       FILETIME* user) override;
  HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) override;
  BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) override;
  BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) override;
  void GetSystemTimeAsFileTime(FILETIME* time) override;
  ULONGLONG GetTickCount64() override;
  void Sleep(DWORD milliseconds) override;

  DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) override;
  DWORD GetFullPathNameW(const wchar_t* path, DWORD size, wchar_t* buffer) override;
  DWORD GetFileAttributesW(const wchar_t* path) override;
  DWORD GetFileVersionInfoSizeW(const wchar_t* path, DWORD* handle) override;
  BOOL GetFileVersionInfoW(const wchar_t* path, DWORD size, void* data) override;
  BOOL VerQueryValueW(const void* block, const wchar_t* sub_block, void** buffer,
                      UINT* length) override;
  wchar_t** CommandLineToArgvW(const wchar_t* command_line, int* count) override;

  HANDLE OpenEventLogW(const wchar_t* server, const wchar_t* source) override;
  BOOL ReadEventLogW(HANDLE log, DWORD flags, DWORD offset, void* buffer, DWORD size, DWORD* read,
                     DWORD* needed) override;
  BOOL CloseEventLog(HANDLE log) override;
  HMODULE LoadLibraryExW(const wchar_t* file, DWORD flags) override;
  BOOL FreeLibrary(HMODULE module) override;

  HANDLE GetStdHandle(DWORD which) override;
  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override;
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override;
  BOOL WriteConsoleW(HANDLE console, const wchar_t* text, DWORD length, DWORD* written) override;
  BOOL ReadConsoleW(HANDLE console, wchar_t* buffer, DWORD length, DWORD* read) override;
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) override;

  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override;
  BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                           void* information, DWORD size, DWORD* needed) override;
  DWORD GetNamedSecurityInfoW(const wchar_t* path, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                              PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                              PSECURITY_DESCRIPTOR* descriptor) override;
  LSTATUS RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                        HKEY* key) override;
  LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                            DWORD* size) override;
  LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info,
                            PSECURITY_DESCRIPTOR descriptor) override;
  BOOL LookupAccountSidW(const wchar_t* system, PSID sid, wchar_t* name, DWORD* name_size,
                         wchar_t* domain, DWORD* domain_size, SID_NAME_USE* use) override;
  BOOL LookupAccountNameW(const wchar_t* system, const wchar_t* name, PSID sid, DWORD* sid_size,
                          wchar_t* domain, DWORD* domain_size, SID_NAME_USE* use) override;
  DWORD NetUserGetLocalGroups(const wchar_t* server, const wchar_t* user, DWORD level, DWORD flags,
                              BYTE** buffer, DWORD max_length, DWORD* read, DWORD* total) override;
  DWORD NetApiBufferFree(void* buffer) override;
  BOOL CreateDirectoryW(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) override;
  BOOL RemoveDirectoryW(const wchar_t* path) override;
  BOOL CopyFileW(const wchar_t* existing, const wchar_t* copy, BOOL fail_if_exists) override;
  BOOL MoveFileExW(const wchar_t* existing, const wchar_t* target, DWORD flags) override;
  HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* found) override;
  BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found) override;
  BOOL FindClose(HANDLE search) override;
  ATOM RegisterClassExW(const WNDCLASSEXW* window_class) override;
  HWND CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* title, DWORD style,
                       int x, int y, int width, int height, HWND parent, HMENU menu,
                       HINSTANCE instance, void* parameter) override;
  BOOL DestroyWindow(HWND window) override;
  FARPROC GetProcAddress(HMODULE module, const char* name) override;
  HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const wchar_t* name) override;
  void* MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high, DWORD offset_low,
                      SIZE_T size) override;
  BOOL UnmapViewOfFile(const void* view) override;
  DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                        PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                        PSECURITY_DESCRIPTOR* descriptor) override;
  LONG RtlGetVersion(OSVERSIONINFOW* info) override;
  UINT MsiEnumRelatedProductsW(const wchar_t* upgrade_code, DWORD index,
                               wchar_t* product_code) override;
  UINT MsiGetProductInfoW(const wchar_t* product_code, const wchar_t* property, wchar_t* value,
                          DWORD* length) override;
};

// The operations in force. Real Windows unless a test has put a double in place.
AdminApi& Admin();

// Puts a double in place for its own lifetime; the previous one returns afterwards.
class ScopedAdminApi {
 public:
  // Keeps only the address, so the replacement must outlive this object.
  explicit ScopedAdminApi(AdminApi& replacement);
  ~ScopedAdminApi();
  // A copy would restore the same previous pointer a second time from its own destructor, possibly
  // while another scope is in force.
  ScopedAdminApi(const ScopedAdminApi&) = delete;
  ScopedAdminApi& operator=(const ScopedAdminApi&) = delete;

 private:
  // Not owned: the object that was in force at construction, which must still exist when the
  // destructor puts it back.
  AdminApi* previous_;
};

// Owners for the handles of the administration calls.
struct ServiceHandleTraits {
  // The service manager calls return null when they fail, so null is the value that needs no
  // closing.
  static SC_HANDLE Empty() { return nullptr; }
  // Admin() is looked up at closing time, not at opening. A handle obtained from a double must
  // therefore be closed before its ScopedAdminApi ends, or it goes to the wrong implementation.
  static void Close(SC_HANDLE handle) { Admin().CloseServiceHandle(handle); }
};
struct SnapshotHandleTraits {  // toolhelp snapshots: INVALID_HANDLE_VALUE is "none"
  // Using null here would make a failed snapshot look like a handle that has to be closed.
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle);
};

}  // namespace platform
