/*
 * Sends system calls through one replaceable object, so that tests can stand in for Windows.
 * Callers ask Os() for the current implementation, which is the real one until a ScopedWinApi
 * swaps in another and later puts the previous one back. The real methods are thin: they pass
 * their arguments on and return the result unchanged, without checks, logging or exceptions, so
 * each caller must know how its function reports failure. The pointer to the current
 * implementation is shared by the whole process and has no lock, so swap it only while no other
 * thread is calling Os().
 */
#include "platform/win_api.h"

// Declares RtlGenRandom under its exported name, SystemFunction036.
#include <ntsecapi.h>
// GetSecurityInfo
#include <aclapi.h>

namespace platform {

// The leading :: is essential: without it the name would find this member and call itself without
// end. The call holds its thread until the process's services have stopped.
BOOL RealWinApi::StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  return ::StartServiceCtrlDispatcherW(table);
}
SERVICE_STATUS_HANDLE RealWinApi::RegisterServiceCtrlHandlerExW(const wchar_t* name,
                                                                LPHANDLER_FUNCTION_EX handler,
                                                                void* context) {
  return ::RegisterServiceCtrlHandlerExW(name, handler, context);
}
BOOL RealWinApi::SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  return ::SetServiceStatus(handle, status);
}

// The registry functions return their error code directly, with 0 for success, so callers must not
// look for it in GetLastError.
LSTATUS RealWinApi::RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                                  HKEY* key) {
  return ::RegOpenKeyExW(root, path, options, access, key);
}
// The reserved parameter is left out of the interface and passed as null. Size counts bytes, not
// characters, and is both the buffer's capacity on entry and the data's length on return; string
// data may come without a terminating zero.
LSTATUS RealWinApi::RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data,
                                     DWORD* size) {
  return ::RegQueryValueExW(key, name, nullptr, type, data, size);
}
LSTATUS RealWinApi::RegCloseKey(HKEY key) { return ::RegCloseKey(key); }

// The command line is not const because Windows may write into it, so it must be a writable
// buffer. On success the caller owns both the process and the thread handle in info and must close
// each.
BOOL RealWinApi::CreateProcessW(const wchar_t* application, wchar_t* command_line,
                                SECURITY_ATTRIBUTES* process_attributes,
                                SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles,
                                DWORD flags, void* environment, const wchar_t* directory,
                                STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
  return ::CreateProcessW(application, command_line, process_attributes, thread_attributes,
                          inherit_handles, flags, environment, directory, startup, info);
}
BOOL RealWinApi::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }
// Sizes are in characters and the result counts the terminating zero: text that expands to 10
// characters gives 11, so with a buffer of 8 the caller must grow it and call again.
DWORD RealWinApi::ExpandEnvironmentStringsW(const wchar_t* source, wchar_t* buffer, DWORD size) {
  return ::ExpandEnvironmentStringsW(source, buffer, size);
}
// The caller owns the block and must give it back through FreeEnvironmentStringsW.
wchar_t* RealWinApi::GetEnvironmentStringsW() { return ::GetEnvironmentStringsW(); }
BOOL RealWinApi::FreeEnvironmentStringsW(wchar_t* block) {
  return ::FreeEnvironmentStringsW(block);
}
DWORD RealWinApi::GetProcessId(HANDLE process) { return ::GetProcessId(process); }
// A process still running yields STILL_ACTIVE, 259, which is also a possible exit code; wait on
// the handle first to tell them apart.
BOOL RealWinApi::GetExitCodeProcess(HANDLE process, DWORD* code) {
  return ::GetExitCodeProcess(process, code);
}
// Only starts the termination: the process may still exist on return, so wait on its handle before
// relying on its end.
BOOL RealWinApi::TerminateProcess(HANDLE process, UINT code) {
  return ::TerminateProcess(process, code);
}
BOOL RealWinApi::SetPriorityClass(HANDLE process, DWORD priority_class) {
  return ::SetPriorityClass(process, priority_class);
}
BOOL RealWinApi::SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) {
  return ::SetProcessAffinityMask(process, mask);
}
BOOL RealWinApi::GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask,
                                        DWORD_PTR* system_mask) {
  return ::GetProcessAffinityMask(process, process_mask, system_mask);
}
void RealWinApi::ExitProcess(UINT code) { ::ExitProcess(code); }
DWORD RealWinApi::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}
// Takes at most MAXIMUM_WAIT_OBJECTS handles, 64. When several are signalled and wait_all is
// false, the lowest index is reported, so the order of the array is a priority.
DWORD RealWinApi::WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                         DWORD milliseconds) {
  return ::WaitForMultipleObjects(count, handles, wait_all, milliseconds);
}
// If the name already exists, the existing event is opened and both state arguments are ignored;
// only GetLastError, with ERROR_ALREADY_EXISTS, shows the difference.
HANDLE RealWinApi::CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset,
                                BOOL initial_state, const wchar_t* name) {
  return ::CreateEventW(attributes, manual_reset, initial_state, name);
}
BOOL RealWinApi::SetEvent(HANDLE event) { return ::SetEvent(event); }
HANDLE RealWinApi::CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stack_size,
                                LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                                DWORD* thread_id) {
  return ::CreateThread(attributes, stack_size, start, parameter, flags, thread_id);
}
BOOL RealWinApi::GetExitCodeThread(HANDLE thread, DWORD* code) {
  return ::GetExitCodeThread(thread, code);
}

// Fails if the target thread has no message queue yet; a thread gets one at its first message
// call, such as PeekMessageW.
BOOL RealWinApi::PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam,
                                    LPARAM lparam) {
  return ::PostThreadMessageW(thread_id, message, wparam, lparam);
}

void RealWinApi::PostQuitMessage(int exit_code) { ::PostQuitMessage(exit_code); }
// False means no message was waiting, not an error.
BOOL RealWinApi::PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
  return ::PeekMessageW(message, window, first, last, remove);
}
// Despite BOOL there are three outcomes: 0 for WM_QUIT, -1 for an error, anything else for a
// message. A loop that tests only for non-zero would keep going on an error.
BOOL RealWinApi::GetMessageW(MSG* message, HWND window, UINT first, UINT last) {
  return ::GetMessageW(message, window, first, last);
}
LRESULT RealWinApi::DispatchMessageW(const MSG* message) { return ::DispatchMessageW(message); }
// A callback that returns FALSE to stop early makes this return FALSE too, so that result alone
// does not prove a failure.
BOOL RealWinApi::EnumWindows(WNDENUMPROC callback, LPARAM value) {
  return ::EnumWindows(callback, value);
}
DWORD RealWinApi::GetWindowThreadProcessId(HWND window, DWORD* process_id) {
  return ::GetWindowThreadProcessId(window, process_id);
}
BOOL RealWinApi::PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostMessageW(window, message, wparam, lparam);
}

// Read it straight after the failing call: another Windows call in between, even the CloseHandle
// in a handle owner's destructor, may replace the value.
DWORD RealWinApi::GetLastError() { return ::GetLastError(); }

namespace {
// Looked up once at start-up, so that the look-up itself never overwrites the status it is
// asked for; taken from the loaded NTDLL, so that the host imports nothing more.
using LastNtStatusFunction = LONG(WINAPI*)();
const LastNtStatusFunction kRtlGetLastNtStatus = [] {
  // This takes no reference on the module, so there is nothing to release.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll ? ::GetProcAddress(ntdll, "RtlGetLastNtStatus") : nullptr;
  // The step through void (*)() avoids the compiler's warning about casting between unlike
  // function types. A null result stays null, which the caller below tests.
  return reinterpret_cast<LastNtStatusFunction>(reinterpret_cast<void (*)()>(found));
}();
}  // namespace

// Without the export the answer is 0, the same value as STATUS_SUCCESS, so 0 cannot be taken as
// proof that nothing failed.
LONG RealWinApi::RtlGetLastNtStatus() {
  return kRtlGetLastNtStatus ? kRtlGetLastNtStatus() : 0;
}
// With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer, cast
// to fit, and the text it receives must be released through LocalFree.
DWORD RealWinApi::FormatMessageW(DWORD flags, const void* source, DWORD message_id,
                                 DWORD language_id, wchar_t* buffer, DWORD size,
                                 va_list* arguments) {
  return ::FormatMessageW(flags, source, message_id, language_id, buffer, size, arguments);
}
// Success is null here; a failure returns the handle that was passed in.
HLOCAL RealWinApi::LocalFree(HLOCAL memory) { return ::LocalFree(memory); }
void RealWinApi::OutputDebugStringW(const wchar_t* text) { ::OutputDebugStringW(text); }

HANDLE RealWinApi::RegisterEventSourceW(const wchar_t* server, const wchar_t* source) {
  return ::RegisterEventSourceW(server, source);
}
BOOL RealWinApi::ReportEventW(HANDLE log, WORD type, WORD category, DWORD event_id, PSID user,
                              WORD string_count, DWORD data_size, const wchar_t** strings,
                              void* data) {
  return ::ReportEventW(log, type, category, event_id, user, string_count, data_size, strings,
                        data);
}
BOOL RealWinApi::DeregisterEventSource(HANDLE log) { return ::DeregisterEventSource(log); }
// Creation and exit are points in time, while kernel and user are durations, all in units of 100
// nanoseconds. Exit means nothing until the process has ended.
BOOL RealWinApi::GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit,
                                 FILETIME* kernel, FILETIME* user) {
  return ::GetProcessTimes(process, creation, exit, kernel, user);
}
HMODULE RealWinApi::GetModuleHandleW(const wchar_t* name) { return ::GetModuleHandleW(name); }

// Consoles and jobs.
BOOL RealWinApi::FreeConsole() { return ::FreeConsole(); }
// A process has at most one console, so FreeConsole must come first if it already has one.
BOOL RealWinApi::AttachConsole(DWORD process_id) { return ::AttachConsole(process_id); }
BOOL RealWinApi::SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  return ::SetConsoleCtrlHandler(handler, add);
}
// Group 0 reaches every process on the caller's console, the caller included.
BOOL RealWinApi::GenerateConsoleCtrlEvent(DWORD event, DWORD process_group_id) {
  return ::GenerateConsoleCtrlEvent(event, process_group_id);
}
HANDLE RealWinApi::CreateJobObjectW(SECURITY_ATTRIBUTES* attributes, const wchar_t* name) {
  return ::CreateJobObjectW(attributes, name);
}
BOOL RealWinApi::SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                                         DWORD size) {
  return ::SetInformationJobObject(job, info_class, info, size);
}
BOOL RealWinApi::QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                                           DWORD size, DWORD* returned) {
  return ::QueryInformationJobObject(job, info_class, info, size, returned);
}
// Children started before the assignment stay outside the job. Creating the process suspended,
// assigning it and then calling ResumeThread closes that gap.
BOOL RealWinApi::AssignProcessToJobObject(HANDLE job, HANDLE process) {
  return ::AssignProcessToJobObject(job, process);
}
BOOL RealWinApi::TerminateJobObject(HANDLE job, UINT code) {
  return ::TerminateJobObject(job, code);
}

// The answer is in result; the return value only says whether the question could be asked. A null
// job asks about any job at all.
BOOL RealWinApi::IsProcessInJob(HANDLE process, HANDLE job, BOOL* result) {
  return ::IsProcessInJob(process, job, result);
}
// Returns the previous suspend count: 1 means the thread now runs, 2 that it is still suspended
// once, and (DWORD)-1 that the call failed.
DWORD RealWinApi::ResumeThread(HANDLE thread) { return ::ResumeThread(thread); }
// Files and pipes.
HANDLE RealWinApi::CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                               SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                               HANDLE template_file) {
  return ::CreateFileW(name, access, share, attributes, disposition, flags, template_file);
}
// With an OVERLAPPED, FALSE plus ERROR_IO_PENDING means the read is under way. The buffer and the
// OVERLAPPED must then stay in place until it completes, even after CancelIo.
BOOL RealWinApi::ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read,
                          OVERLAPPED* overlapped) {
  return ::ReadFile(file, buffer, size, read, overlapped);
}
BOOL RealWinApi::WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                           OVERLAPPED* overlapped) {
  return ::WriteFile(file, buffer, size, written, overlapped);
}
BOOL RealWinApi::GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  return ::GetFileSizeEx(file, size);
}
BOOL RealWinApi::MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) {
  return ::MoveFileExW(from, to, flags);
}
BOOL RealWinApi::DeleteFileW(const wchar_t* name) { return ::DeleteFileW(name); }
// Failure is INVALID_HANDLE_VALUE, not null, so the result belongs in a UniqueFileHandle; a
// UniqueKernelHandle would take the failure for a handle.
HANDLE RealWinApi::CreateNamedPipeW(const wchar_t* name, DWORD open_mode, DWORD pipe_mode,
                                    DWORD max_instances, DWORD out_size, DWORD in_size,
                                    DWORD timeout, SECURITY_ATTRIBUTES* attributes) {
  return ::CreateNamedPipeW(name, open_mode, pipe_mode, max_instances, out_size, in_size, timeout,
                            attributes);
}
BOOL RealWinApi::GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                     BOOL wait) {
  return ::GetOverlappedResult(file, overlapped, transferred, wait);
}
// Cancels only requests issued by the calling thread.
BOOL RealWinApi::CancelIo(HANDLE file) { return ::CancelIo(file); }
// Called twice: first with a null list, which fails by design but fills in size, then with a
// buffer of that size.
BOOL RealWinApi::InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                                   DWORD count, DWORD flags, SIZE_T* size) {
  return ::InitializeProcThreadAttributeList(list, count, flags, size);
}
// The list keeps the pointer, not a copy, so value must outlive the list.
BOOL RealWinApi::UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                           DWORD_PTR attribute, void* value, SIZE_T size) {
  return ::UpdateProcThreadAttribute(list, flags, attribute, value, size, nullptr, nullptr);
}
void RealWinApi::DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
  ::DeleteProcThreadAttributeList(list);
}
DWORD RealWinApi::GetCurrentProcessId() { return ::GetCurrentProcessId(); }
DWORD RealWinApi::GetFileAttributesW(const wchar_t* name) { return ::GetFileAttributesW(name); }

BOOL RealWinApi::GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                              void* info, DWORD size) {
  return ::GetFileInformationByHandleEx(file, info_class, info, size);
}
BOOL RealWinApi::GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileInformationByHandle(file, info);
}
BOOL RealWinApi::SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                            void* info, DWORD size) {
  return ::SetFileInformationByHandle(file, info_class, info, size);
}
ULONGLONG RealWinApi::GetTickCount64() { return ::GetTickCount64(); }
void RealWinApi::GetSystemTimeAsFileTime(FILETIME* now) {
  ::GetSystemTimeAsFileTime(now);
}
BOOL RealWinApi::SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone,
                                                 const SYSTEMTIME* utc, SYSTEMTIME* local) {
  return ::SystemTimeToTzSpecificLocalTime(zone, utc, local);
}
// The search handle is closed with FindClose, never CloseHandle, so it must not go into a
// UniqueFileHandle, although failure is INVALID_HANDLE_VALUE here as well.
HANDLE RealWinApi::FindFirstFileExW(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* data,
                                    FINDEX_SEARCH_OPS search, void* filter, DWORD flags) {
  return ::FindFirstFileExW(pattern, level, data, search, filter, flags);
}
BOOL RealWinApi::FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  return ::FindNextFileW(find, data);
}
BOOL RealWinApi::FindClose(HANDLE find) { return ::FindClose(find); }
BOOL RealWinApi::OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  return ::OpenProcessToken(process, access, token);
}
BOOL RealWinApi::LookupPrivilegeValueW(const wchar_t* system, const wchar_t* name, LUID* luid) {
  return ::LookupPrivilegeValueW(system, name, luid);
}
// Success does not mean that the privileges were granted: GetLastError must also be checked for
// ERROR_NOT_ALL_ASSIGNED.
BOOL RealWinApi::AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* state,
                                       DWORD length, TOKEN_PRIVILEGES* previous,
                                       DWORD* returned) {
  return ::AdjustTokenPrivileges(token, disable_all, state, length, previous, returned);
}
BOOL RealWinApi::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, void* info,
                                     DWORD size, DWORD* returned) {
  return ::GetTokenInformation(token, info_class, info, size, returned);
}
BOOLEAN RealWinApi::SystemFunction036(void* buffer, ULONG size) {
  return ::SystemFunction036(buffer, size);
}
// Input is reported as one index past the handles: with 2 handles, WAIT_OBJECT_0 + 2 means
// messages are waiting.
DWORD RealWinApi::MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles,
                                              DWORD milliseconds, DWORD wake_mask, DWORD flags) {
  return ::MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wake_mask, flags);
}
HANDLE RealWinApi::OpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
  return ::OpenProcess(access, inherit, process_id);
}
BOOL RealWinApi::GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters,
                                      DWORD size) {
  // KERNEL32's own export, so that the host imports no PSAPI.DLL.
  return ::K32GetProcessMemoryInfo(process, counters, size);
}
// Failure is null here, unlike CreateFileW, so a UniqueKernelHandle fits.
HANDLE RealWinApi::CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect,
                                      DWORD size_high, DWORD size_low, const wchar_t* name) {
  return ::CreateFileMappingW(file, attributes, protect, size_high, size_low, name);
}
void* RealWinApi::MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high,
                                DWORD offset_low, SIZE_T size) {
  return ::MapViewOfFile(section, access, offset_high, offset_low, size);
}
BOOL RealWinApi::UnmapViewOfFile(const void* view) { return ::UnmapViewOfFile(view); }
// Returns its error code directly. The owner, group and list pointers point into the descriptor,
// so only the descriptor is freed, through LocalFree, and only after their last use.
DWORD RealWinApi::GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                  PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                  PSECURITY_DESCRIPTOR* descriptor) {
  return ::GetSecurityInfo(handle, type, info, owner, group, dacl, sacl, descriptor);
}
UINT RealWinApi::GetSystemDirectoryW(wchar_t* buffer, UINT size) {
  return ::GetSystemDirectoryW(buffer, size);
}
HMODULE RealWinApi::LoadLibraryExW(const wchar_t* file, DWORD flags) {
  return ::LoadLibraryExW(file, nullptr, flags);
}
FARPROC RealWinApi::GetProcAddress(HMODULE module, const char* name) {
  return ::GetProcAddress(module, name);
}
BOOL RealWinApi::FreeLibrary(HMODULE module) { return ::FreeLibrary(module); }

namespace {
RealWinApi real_windows;
WinApi* current = &real_windows;
}  // namespace

WinApi& Os() { return *current; }

// Saves the old pointer before replacing it, so scopes can nest if they end in reverse order. The
// replacement is borrowed and must outlive the scope.
ScopedWinApi::ScopedWinApi(WinApi& replacement) : previous_(current) { current = &replacement; }
ScopedWinApi::~ScopedWinApi() { current = previous_; }

}  // namespace platform
