/*
 * Carries service administration calls to Windows and decides which AdminApi object receives them.
 * Callers go through Admin(), which returns whatever current points at: real_windows at start, or
 * a replacement while a ScopedAdminApi lives. The RealAdminApi members fill in reserved or
 * unneeded parameters and hand back the Windows result as it comes, so the last error is still
 * there for the caller to read. RtlGetVersion differs in that it finds its function at run time.
 * The current pointer is shared by the whole program and has no lock, so swaps belong where no
 * other thread is calling.
 */
#include "platform/admin_api.h"

#include <msi.h>

#include <aclapi.h>
#include <lm.h>
#include <shellapi.h>

#include "platform/win_api.h"

namespace platform {

SC_HANDLE RealAdminApi::OpenSCManagerW(const wchar_t* machine, const wchar_t* database,
                                       DWORD access) {
  // The leading :: is what reaches Windows. Without it the name would find this member first, and
  // since the parameters match, the call would recurse until the stack ran out. Keep it in each
  // forwarder below.
  return ::OpenSCManagerW(machine, database, access);
}
SC_HANDLE RealAdminApi::OpenServiceW(SC_HANDLE manager, const wchar_t* name, DWORD access) {
  return ::OpenServiceW(manager, name, access);
}
SC_HANDLE RealAdminApi::CreateServiceW(SC_HANDLE manager, const wchar_t* name,
                                       const wchar_t* display_name, DWORD access, DWORD type,
                                       DWORD start_type, DWORD error_control, const wchar_t* binary,
                                       const wchar_t* load_order_group, DWORD* tag_id,
                                       const wchar_t* dependencies, const wchar_t* account,
                                       const wchar_t* password) {
  return ::CreateServiceW(manager, name, display_name, access, type, start_type, error_control,
                          binary, load_order_group, tag_id, dependencies, account, password);
}
BOOL RealAdminApi::ChangeServiceConfigW(SC_HANDLE service, DWORD type, DWORD start_type,
                                        DWORD error_control, const wchar_t* binary,
                                        const wchar_t* load_order_group, DWORD* tag_id,
                                        const wchar_t* dependencies, const wchar_t* account,
                                        const wchar_t* password, const wchar_t* display_name) {
  // display_name comes last here but third in CreateServiceW. Both calls take several plain wide
  // strings in a row, so arguments in the wrong order would still compile.
  return ::ChangeServiceConfigW(service, type, start_type, error_control, binary, load_order_group,
                                tag_id, dependencies, account, password, display_name);
}
BOOL RealAdminApi::ChangeServiceConfig2W(SC_HANDLE service, DWORD level, void* info) {
  return ::ChangeServiceConfig2W(service, level, info);
}
BOOL RealAdminApi::QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                                       DWORD* needed) {
  return ::QueryServiceConfigW(service, config, size, needed);
}
BOOL RealAdminApi::QueryServiceConfig2W(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size,
                                        DWORD* needed) {
  return ::QueryServiceConfig2W(service, level, buffer, size, needed);
}
BOOL RealAdminApi::QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer,
                                        DWORD size, DWORD* needed) {
  return ::QueryServiceStatusEx(service, level, buffer, size, needed);
}
BOOL RealAdminApi::EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type,
                                         DWORD state, BYTE* buffer, DWORD size, DWORD* needed,
                                         DWORD* returned, DWORD* resume, const wchar_t* group) {
  return ::EnumServicesStatusExW(manager, level, type, state, buffer, size, needed, returned,
                                 resume, group);
}
BOOL RealAdminApi::StartServiceW(SC_HANDLE service, DWORD count, const wchar_t** arguments) {
  return ::StartServiceW(service, count, arguments);
}
BOOL RealAdminApi::ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  return ::ControlService(service, control, status);
}
BOOL RealAdminApi::DeleteService(SC_HANDLE service) { return ::DeleteService(service); }
BOOL RealAdminApi::CloseServiceHandle(SC_HANDLE handle) { return ::CloseServiceHandle(handle); }

LSTATUS RealAdminApi::RegCreateKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                                      HKEY* key) {
  // Four parameters are fixed. The reserved one must be 0 and the class is left out. Null security
  // attributes give a new key the descriptor it inherits from its parent, and a handle that child
  // processes do not inherit. With a null disposition the caller cannot tell from this call
  // whether the key was created or was already there.
  return ::RegCreateKeyExW(root, path, 0, nullptr, options, access, nullptr, key, nullptr);
}
LSTATUS RealAdminApi::RegSetValueExW(HKEY key, const wchar_t* name, DWORD type, const BYTE* data,
                                     DWORD size) {
  // The 0 is a reserved parameter, which Windows requires to be zero.
  return ::RegSetValueExW(key, name, 0, type, data, size);
}
LSTATUS RealAdminApi::RegDeleteValueW(HKEY key, const wchar_t* name) {
  return ::RegDeleteValueW(key, name);
}
LSTATUS RealAdminApi::RegDeleteTreeW(HKEY root, const wchar_t* path) {
  return ::RegDeleteTreeW(root, path);
}
LSTATUS RealAdminApi::RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* name_length,
                                    DWORD* type) {
  // The first null is reserved; the last two leave out the value's data and its size. The caller
  // gets names and types only, so ERROR_MORE_DATA can come from a short name buffer but not from
  // large data.
  return ::RegEnumValueW(key, index, name, name_length, nullptr, type, nullptr, nullptr);
}

HANDLE RealAdminApi::OpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
  return ::OpenProcess(access, inherit, process_id);
}
BOOL RealAdminApi::GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit,
                                   FILETIME* kernel, FILETIME* user) {
  return ::GetProcessTimes(process, creation, exit, kernel, user);
}
HANDLE RealAdminApi::CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) {
  return ::CreateToolhelp32Snapshot(flags, process_id);
}
BOOL RealAdminApi::Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return ::Process32FirstW(snapshot, entry);
}
BOOL RealAdminApi::Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return ::Process32NextW(snapshot, entry);
}
void RealAdminApi::GetSystemTimeAsFileTime(FILETIME* time) { ::GetSystemTimeAsFileTime(time); }
ULONGLONG RealAdminApi::GetTickCount64() { return ::GetTickCount64(); }
void RealAdminApi::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

DWORD RealAdminApi::GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) {
  // A null module names the executable of the running process. When the buffer is too small,
  // Windows cuts the path short and returns size itself, so a result equal to size means a
  // truncated path, not a complete one.
  return ::GetModuleFileNameW(module, buffer, size);
}
DWORD RealAdminApi::GetFullPathNameW(const wchar_t* path, DWORD size, wchar_t* buffer) {
  // The null drops the pointer to the file name part, so a caller that wants the last component
  // has to split the path itself.
  return ::GetFullPathNameW(path, size, buffer, nullptr);
}
DWORD RealAdminApi::GetFileAttributesW(const wchar_t* path) { return ::GetFileAttributesW(path); }
DWORD RealAdminApi::GetFileVersionInfoSizeW(const wchar_t* path, DWORD* handle) {
  return ::GetFileVersionInfoSizeW(path, handle);
}
BOOL RealAdminApi::GetFileVersionInfoW(const wchar_t* path, DWORD size, void* data) {
  // The 0 stands where Windows has an ignored handle parameter. The handle that
  // GetFileVersionInfoSizeW fills in is therefore not needed here.
  return ::GetFileVersionInfoW(path, 0, size, data);
}
BOOL RealAdminApi::VerQueryValueW(const void* block, const wchar_t* sub_block, void** buffer,
                                  UINT* length) {
  return ::VerQueryValueW(block, sub_block, buffer, length);
}
wchar_t** RealAdminApi::CommandLineToArgvW(const wchar_t* command_line, int* count) {
  // Windows returns the pointer array and its strings in one block, which the caller releases with
  // a single LocalFree on the array. A null result means failure.
  return ::CommandLineToArgvW(command_line, count);
}

HANDLE RealAdminApi::OpenEventLogW(const wchar_t* server, const wchar_t* source) {
  return ::OpenEventLogW(server, source);
}
BOOL RealAdminApi::ReadEventLogW(HANDLE log, DWORD flags, DWORD offset, void* buffer, DWORD size,
                                 DWORD* read, DWORD* needed) {
  return ::ReadEventLogW(log, flags, offset, buffer, size, read, needed);
}
BOOL RealAdminApi::CloseEventLog(HANDLE log) { return ::CloseEventLog(log); }
HMODULE RealAdminApi::LoadLibraryExW(const wchar_t* file, DWORD flags) {
  // The null is a reserved file handle. The flags decide whether the module is loaded to run or
  // only mapped for its resources.
  return ::LoadLibraryExW(file, nullptr, flags);
}
BOOL RealAdminApi::FreeLibrary(HMODULE module) { return ::FreeLibrary(module); }

HANDLE RealAdminApi::GetStdHandle(DWORD which) { return ::GetStdHandle(which); }
BOOL RealAdminApi::GetConsoleMode(HANDLE console, DWORD* mode) {
  return ::GetConsoleMode(console, mode);
}
BOOL RealAdminApi::SetConsoleMode(HANDLE console, DWORD mode) {
  return ::SetConsoleMode(console, mode);
}
BOOL RealAdminApi::WriteConsoleW(HANDLE console, const wchar_t* text, DWORD length,
                                 DWORD* written) {
  // The trailing null is reserved. Length and written count wide characters, whereas WriteFile
  // below counts bytes.
  return ::WriteConsoleW(console, text, length, written, nullptr);
}
BOOL RealAdminApi::ReadConsoleW(HANDLE console, wchar_t* buffer, DWORD length, DWORD* read) {
  // The null input control keeps the default reading: in line mode the call returns once Enter is
  // pressed, and no other key is set to end it early.
  return ::ReadConsoleW(console, buffer, length, read, nullptr);
}
BOOL RealAdminApi::WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  // With no OVERLAPPED structure the write is synchronous and goes to the current file position.
  // Handles opened with FILE_FLAG_OVERLAPPED do not belong here, since Windows needs the structure
  // for those.
  return ::WriteFile(file, data, size, written, nullptr);
}

BOOL RealAdminApi::OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  return ::OpenProcessToken(process, access, token);
}
BOOL RealAdminApi::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                       void* information, DWORD size, DWORD* needed) {
  return ::GetTokenInformation(token, information_class, information, size, needed);
}

DWORD RealAdminApi::GetNamedSecurityInfoW(const wchar_t* path, SE_OBJECT_TYPE type,
                                          SECURITY_INFORMATION info, PSID* owner, PSID* group,
                                          PACL* dacl, PACL* sacl,
                                          PSECURITY_DESCRIPTOR* descriptor) {
  // The owner, group, dacl and sacl results point into the returned descriptor. They stay valid
  // until the caller frees that descriptor with LocalFree, and are not to be freed one by one.
  return ::GetNamedSecurityInfoW(path, type, info, owner, group, dacl, sacl, descriptor);
}
LSTATUS RealAdminApi::RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                                    HKEY* key) {
  return ::RegOpenKeyExW(root, path, options, access, key);
}
LSTATUS RealAdminApi::RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info,
                                        PSECURITY_DESCRIPTOR descriptor, DWORD* size) {
  return ::RegGetKeySecurity(key, info, descriptor, size);
}
LSTATUS RealAdminApi::RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info,
                                        PSECURITY_DESCRIPTOR descriptor) {
  return ::RegSetKeySecurity(key, info, descriptor);
}
BOOL RealAdminApi::LookupAccountSidW(const wchar_t* system, PSID sid, wchar_t* name,
                                     DWORD* name_size, wchar_t* domain, DWORD* domain_size,
                                     SID_NAME_USE* use) {
  return ::LookupAccountSidW(system, sid, name, name_size, domain, domain_size, use);
}
BOOL RealAdminApi::LookupAccountNameW(const wchar_t* system, const wchar_t* name, PSID sid,
                                      DWORD* sid_size, wchar_t* domain, DWORD* domain_size,
                                      SID_NAME_USE* use) {
  return ::LookupAccountNameW(system, name, sid, sid_size, domain, domain_size, use);
}
DWORD RealAdminApi::NetUserGetLocalGroups(const wchar_t* server, const wchar_t* user, DWORD level,
                                          DWORD flags, BYTE** buffer, DWORD max_length,
                                          DWORD* read, DWORD* total) {
  return ::NetUserGetLocalGroups(server, user, level, flags, buffer, max_length, read, total);
}
DWORD RealAdminApi::NetApiBufferFree(void* buffer) { return ::NetApiBufferFree(buffer); }

BOOL RealAdminApi::CreateDirectoryW(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) {
  return ::CreateDirectoryW(path, attributes);
}
BOOL RealAdminApi::RemoveDirectoryW(const wchar_t* path) { return ::RemoveDirectoryW(path); }
BOOL RealAdminApi::CopyFileW(const wchar_t* existing, const wchar_t* copy, BOOL fail_if_exists) {
  return ::CopyFileW(existing, copy, fail_if_exists);
}
BOOL RealAdminApi::MoveFileExW(const wchar_t* existing, const wchar_t* target, DWORD flags) {
  return ::MoveFileExW(existing, target, flags);
}
HANDLE RealAdminApi::FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* found) {
  return ::FindFirstFileW(pattern, found);
}
BOOL RealAdminApi::FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found) {
  return ::FindNextFileW(search, found);
}
BOOL RealAdminApi::FindClose(HANDLE search) { return ::FindClose(search); }
ATOM RealAdminApi::RegisterClassExW(const WNDCLASSEXW* window_class) {
  return ::RegisterClassExW(window_class);
}
HWND RealAdminApi::CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* title,
                                   DWORD style, int x, int y, int width, int height, HWND parent,
                                   HMENU menu, HINSTANCE instance, void* parameter) {
  return ::CreateWindowExW(ex_style, class_name, title, style, x, y, width, height, parent, menu,
                           instance, parameter);
}
BOOL RealAdminApi::DestroyWindow(HWND window) { return ::DestroyWindow(window); }
FARPROC RealAdminApi::GetProcAddress(HMODULE module, const char* name) {
  return ::GetProcAddress(module, name);
}
HANDLE RealAdminApi::OpenFileMappingW(DWORD access, BOOL inherit, const wchar_t* name) {
  return ::OpenFileMappingW(access, inherit, name);
}
void* RealAdminApi::MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high,
                                  DWORD offset_low, SIZE_T size) {
  return ::MapViewOfFile(section, access, offset_high, offset_low, size);
}
BOOL RealAdminApi::UnmapViewOfFile(const void* view) { return ::UnmapViewOfFile(view); }
DWORD RealAdminApi::GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                    PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                    PSECURITY_DESCRIPTOR* descriptor) {
  return ::GetSecurityInfo(handle, type, info, owner, group, dacl, sacl, descriptor);
}
LONG RealAdminApi::RtlGetVersion(OSVERSIONINFOW* info) {
  // Found at run time: ntdll has exported it since Windows 2000, and the tool imports no ntdll.
  using Function = LONG(WINAPI*)(OSVERSIONINFOW*);
  // GetModuleHandleW adds no reference to the module, so there is nothing to release afterwards.
  // Ntdll is mapped into every Windows process, which makes the lookup work without loading
  // anything.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll ? ::GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  // The cast gives the status its signed form: 0xC0000002 becomes -1073741822. An NTSTATUS counts
  // as success when it is zero or more, so callers that test the sign see a failure. In this case
  // info is left untouched.
  if (found == nullptr) return static_cast<LONG>(0xC0000002L);  // STATUS_NOT_IMPLEMENTED
  // FARPROC does not carry the real signature, so it is converted to the exact type, calling
  // convention included, before the call. A mismatch in Function would not be caught by the
  // compiler. The caller must have set dwOSVersionInfoSize in info beforehand.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(found))(info);
}

// A snapshot is an ordinary kernel handle, so it is closed through Os() from win_api.h and not
// through Admin(). A double for AdminApi alone will not see this close. The body sits here so that
// admin_api.h need not include win_api.h.
void SnapshotHandleTraits::Close(HANDLE handle) { Os().CloseHandle(handle); }

namespace {
// Both objects are private to this source file, so Admin() and ScopedAdminApi are the ways to
// reach or change them.
RealAdminApi real_windows;
// Starts as a constant address, so it is set before any dynamic initialisation runs and is not
// null even when Admin() is called from another file's static initialiser.
AdminApi* current = &real_windows;
}  // namespace

// Reads the pointer afresh on each call. A reference kept by a caller across a swap would go on
// using the object that was in force before, so call Admin() at the point of use.
AdminApi& Admin() { return *current; }

// The initialiser saves the old pointer before the body overwrites it; the other order would save
// the replacement and lose the way back. Scopes nest: with real_windows in force, an outer scope
// for A saves real_windows, and an inner one for B saves A.
ScopedAdminApi::ScopedAdminApi(AdminApi& replacement) : previous_(current) {
  current = &replacement;
}
// Puts back what was in force at construction, so scopes must end in reverse order. With B inside
// A, ending B restores A and ending A restores real_windows. Ending A first would leave current
// pointing at A once B ends.
ScopedAdminApi::~ScopedAdminApi() { current = previous_; }

UINT RealAdminApi::MsiEnumRelatedProductsW(const wchar_t* upgrade_code, DWORD index,
                                           wchar_t* product_code) {
  // The 0 is a reserved parameter that sits between the upgrade code and the index. Both are
  // DWORDs, so swapping them would compile and ask for the wrong entry.
  return ::MsiEnumRelatedProductsW(upgrade_code, 0, index, product_code);
}
UINT RealAdminApi::MsiGetProductInfoW(const wchar_t* product_code, const wchar_t* property,
                                      wchar_t* value, DWORD* length) {
  // The returned code is the Installer's own error value, so callers test it directly and do not
  // ask GetLastError.
  return ::MsiGetProductInfoW(product_code, property, value, length);
}

}  // namespace platform
