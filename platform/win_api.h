// The one door through which the host reaches Windows.
//
// Every Win32 call that the host's logic makes goes through the current WinApi, so that
// tests can replace single operations with a failing or recording version while the rest
// stays real. RealWinApi forwards each call unchanged; it holds no state.
#pragma once

#include <windows.h>
#include <psapi.h>
// after windows.h, which it needs
#include <accctrl.h>

namespace platform {

// Callers reach Windows as Os().Operation(...), where Os() yields a RealWinApi unless a
// ScopedWinApi has put a double in place. The operations keep the Win32 names and parameter order,
// and report failure as Win32 does, through the return value and usually the thread's last error.
// A double that simulates a failure therefore sets the last error too, as CloseOs does in the
// close tests. An operation added here needs an override in RealWinApi as well, or that class
// becomes abstract and can no longer be created.
class WinApi {
 public:
  virtual ~WinApi() = default;

  // Service Control Manager.
  virtual BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) = 0;
  // Windows hands context back to the handler on every control, so what it points to must live as
  // long as controls can arrive. The returned handle is for SetServiceStatus and is not closed.
  virtual SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const wchar_t* name,
                                                              LPHANDLER_FUNCTION_EX handler,
                                                              void* context) = 0;
  virtual BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) = 0;

  // Registry, read only.
  virtual LSTATUS RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                                HKEY* key) = 0;
  // size goes in as the buffer's bytes and comes out as the data's bytes, not characters. String
  // data may be stored without its terminating null. The result is the error code itself, not
  // something to fetch with GetLastError.
  virtual LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data,
                                   DWORD* size) = 0;
  virtual LSTATUS RegCloseKey(HKEY key) = 0;

  // Processes, threads and synchronisation.
  virtual BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line,
                              SECURITY_ATTRIBUTES* process_attributes,
                              SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles,
                              DWORD flags, void* environment, const wchar_t* directory,
                              STARTUPINFOW* startup, PROCESS_INFORMATION* info) = 0;
  // Only for kernel object handles. Registry keys, find handles and event sources each have their
  // own release call: RegCloseKey, FindClose and DeregisterEventSource.
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  // Returns characters including the terminating null. A result larger than size means that the
  // buffer was too small and must grow to that result; 0 is a failure.
  virtual DWORD ExpandEnvironmentStringsW(const wchar_t* source, wchar_t* buffer,
                                          DWORD size) = 0;
  // One block of null-terminated strings, ended by an extra null. It belongs to the caller until
  // it goes to FreeEnvironmentStringsW.
  virtual wchar_t* GetEnvironmentStringsW() = 0;
  virtual BOOL FreeEnvironmentStringsW(wchar_t* block) = 0;
  // 0 on failure. CloseProcess passes that 0 on as the process id to match, so no window matches
  // and nothing is posted.
  virtual DWORD GetProcessId(HANDLE process) = 0;
  // Gives STILL_ACTIVE (259) while the process runs, which a program may also use as its real exit
  // code. A wait on the handle tells the two apart.
  virtual BOOL GetExitCodeProcess(HANDLE process, DWORD* code) = 0;
  // Returns once termination has been started, not finished. Whoever needs the process gone waits
  // on its handle afterwards.
  virtual BOOL TerminateProcess(HANDLE process, UINT code) = 0;
  // PROCESS_SET_INFORMATION on the handle for both.
  virtual BOOL SetPriorityClass(HANDLE process, DWORD priority_class) = 0;
  // One bit for each processor: 0x5 selects processors 0 and 2. The mask must be a subset of the
  // system mask that GetProcessAffinityMask reports, or the call fails.
  virtual BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) = 0;
  // PROCESS_QUERY_LIMITED_INFORMATION (or PROCESS_QUERY_INFORMATION) on the handle.
  virtual BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask,
                                      DWORD_PTR* system_mask) = 0;
  [[noreturn]] virtual void ExitProcess(UINT code) = 0;
  // With 0 milliseconds this only tests the state and returns at once, which is how CloseProcess
  // first asks whether the process has already ended.
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
  // At most MAXIMUM_WAIT_OBJECTS (64) handles. Without wait_all the result names the lowest
  // signalled index: WAIT_OBJECT_0 + 2 stands for handles[2], even if handles[5] is signalled too.
  virtual DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                       DWORD milliseconds) = 0;
  // Failure is null, not INVALID_HANDLE_VALUE. If a named event already exists, its handle is
  // returned, the last error is ERROR_ALREADY_EXISTS, and manual_reset and initial_state are
  // ignored.
  virtual HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset,
                              BOOL initial_state, const wchar_t* name) = 0;
  // Signals are not counted: two calls before a wait on an auto-reset event release one wait, not
  // two.
  virtual BOOL SetEvent(HANDLE event) = 0;
  // The handle must be closed even if nobody waits on it; closing it does not end the thread. What
  // parameter points to must stay alive until the new thread has finished with it.
  virtual HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stack_size,
                              LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                              DWORD* thread_id) = 0;
  virtual BOOL GetExitCodeThread(HANDLE thread, DWORD* code) = 0;

  // Thread and window messages.
  virtual BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam,
                                  LPARAM lparam) = 0;
  // WM_QUIT for the calling thread's own queue: the one way to post it.
  virtual void PostQuitMessage(int exit_code) = 0;
  // Never waits. Calling it also gives a thread its message queue, which must exist before another
  // thread's PostThreadMessageW can succeed.
  virtual BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) = 0;
  // Returns 0 for WM_QUIT and -1 on error, so a loop has to test for a result above 0 rather than
  // for a nonzero one.
  virtual BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last) = 0;
  // Messages posted to a thread have no window and reach no window procedure through this call;
  // the message loop must handle them itself.
  virtual LRESULT DispatchMessageW(const MSG* message) = 0;
  // Runs the callback on the calling thread, once for each top-level window, until it returns
  // FALSE. An exception must not leave the callback through this call: the close tests check that
  // the enumeration returns normally even when the window list cannot grow.
  virtual BOOL EnumWindows(WNDENUMPROC callback, LPARAM value) = 0;
  // The return value is the thread's id; the process id comes back through the pointer.
  virtual DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) = 0;
  // TRUE means that the message was queued, not that the program has acted on it.
  virtual BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;

  // Errors and debugger output.
  virtual DWORD GetLastError() = 0;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really the address of a pointer cast to
  // wchar_t*, and the text it receives is freed with LocalFree. Returns the length without the
  // terminating null, or 0 on failure.
  virtual DWORD FormatMessageW(DWORD flags, const void* source, DWORD message_id,
                               DWORD language_id, wchar_t* buffer, DWORD size,
                               va_list* arguments) = 0;
  virtual HLOCAL LocalFree(HLOCAL memory) = 0;
  virtual void OutputDebugStringW(const wchar_t* text) = 0;
  // NTDLL's status behind the last error (0 where the system lacks the export): several
  // statuses share one error code, as STATUS_DELETE_PENDING shares ERROR_ACCESS_DENIED.
  virtual LONG RtlGetLastNtStatus() = 0;

  // The event log: a source registered for one event and released right after it.
  virtual HANDLE RegisterEventSourceW(const wchar_t* server, const wchar_t* source) = 0;
  virtual BOOL ReportEventW(HANDLE log, WORD type, WORD category, DWORD event_id, PSID user,
                            WORD string_count, DWORD data_size, const wchar_t** strings,
                            void* data) = 0;
  virtual BOOL DeregisterEventSource(HANDLE log) = 0;
  // For an event's texts: how long a process ran, and the module that holds NTSTATUS texts.
  virtual BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit,
                               FILETIME* kernel, FILETIME* user) = 0;
  // Adds no reference to the module, so the result must not be passed to FreeLibrary.
  virtual HMODULE GetModuleHandleW(const wchar_t* name) = 0;

  // Consoles and jobs.
  virtual BOOL FreeConsole() = 0;
  // A process has at most one console, so this fails until FreeConsole has let go of the present
  // one.
  virtual BOOL AttachConsole(DWORD process_id) = 0;
  // A null handler with TRUE makes the calling process ignore CTRL+C, and child processes started
  // meanwhile inherit that. A null handler with FALSE restores normal handling.
  virtual BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) = 0;
  // Reaches only processes that share the caller's console. Group 0 means all of them, the caller
  // included.
  virtual BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD process_group_id) = 0;
  virtual HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES* attributes, const wchar_t* name) = 0;
  virtual BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                                       DWORD size) = 0;
  virtual BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                                         DWORD size, DWORD* returned) = 0;
  // Processes started later by the assigned one join the job by default, but those it has already
  // started do not. Assigning while the process is still suspended leaves no such gap.
  virtual BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) = 0;
  virtual BOOL TerminateJobObject(HANDLE job, UINT code) = 0;
  // PROCESS_QUERY_LIMITED_INFORMATION (or PROCESS_QUERY_INFORMATION) on the process,
  // JOB_OBJECT_QUERY on the job.
  virtual BOOL IsProcessInJob(HANDLE process, HANDLE job, BOOL* result) = 0;
  // Returns the previous suspend count, so 1 means that the thread now runs. Failure is (DWORD)-1,
  // not 0.
  virtual DWORD ResumeThread(HANDLE thread) = 0;
  // Files and pipes.
  virtual HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                             SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                             HANDLE template_file) = 0;
  // On an overlapped handle, FALSE with ERROR_IO_PENDING means started, not failed. The buffer and
  // the OVERLAPPED must then stay in place until the operation has completed.
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read,
                        OVERLAPPED* overlapped) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                         OVERLAPPED* overlapped) = 0;
  virtual BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) = 0;
  virtual BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) = 0;
  virtual BOOL DeleteFileW(const wchar_t* name) = 0;
  virtual HANDLE CreateNamedPipeW(const wchar_t* name, DWORD open_mode, DWORD pipe_mode,
                                  DWORD max_instances, DWORD out_size, DWORD in_size,
                                  DWORD timeout, SECURITY_ATTRIBUTES* attributes) = 0;
  // With wait FALSE, an unfinished operation gives FALSE and ERROR_IO_INCOMPLETE.
  virtual BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                   BOOL wait) = 0;
  // Cancels only what the calling thread itself started on this handle. A cancelled operation
  // still completes, so its OVERLAPPED and buffer may be released only after that.
  virtual BOOL CancelIo(HANDLE file) = 0;
  // Called twice: first with a null list, which fails with ERROR_INSUFFICIENT_BUFFER and gives the
  // bytes needed, then with memory of that size.
  virtual BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                                 DWORD flags, SIZE_T* size) = 0;
  // The list keeps the pointer, not a copy of the value, so the value must live until
  // DeleteProcThreadAttributeList.
  virtual BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                         DWORD_PTR attribute, void* value, SIZE_T size) = 0;
  virtual void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) = 0;
  virtual DWORD GetCurrentProcessId() = 0;
  // Failure is INVALID_FILE_ATTRIBUTES, which has every bit set; compare with it before testing a
  // single attribute.
  virtual DWORD GetFileAttributesW(const wchar_t* name) = 0;

  // Output files: what a handle refers to, the host's own account, unpredictable names.
  virtual BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                            void* info, DWORD size) = 0;
  virtual BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) = 0;
  // Renames or deletes the file a handle opened with DELETE refers to, whatever its name leads
  // to meanwhile (FileRenameInfo, FileDispositionInfo).
  virtual BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                          void* info, DWORD size) = 0;
  // Milliseconds since the system started. Setting the clock does not move it, so it suits
  // intervals.
  virtual ULONGLONG GetTickCount64() = 0;
  // Output files by time: the clock, the local time in force for an instant, the rotated files.
  virtual void GetSystemTimeAsFileTime(FILETIME* now) = 0;
  virtual BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone,
                                               const SYSTEMTIME* utc, SYSTEMTIME* local) = 0;
  // The first match is already in data on success, so it must be handled before FindNextFileW
  // overwrites it. Failure is INVALID_HANDLE_VALUE, not null.
  virtual HANDLE FindFirstFileExW(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* data,
                                  FINDEX_SEARCH_OPS search, void* filter, DWORD flags) = 0;
  // FALSE with ERROR_NO_MORE_FILES is the normal end of the listing; another error means that it
  // was cut short.
  virtual BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) = 0;
  virtual BOOL FindClose(HANDLE find) = 0;
  virtual BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) = 0;
  // Many classes vary in length: a first call with too small a buffer fails with
  // ERROR_INSUFFICIENT_BUFFER and puts the bytes needed in returned.
  virtual BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, void* info,
                                   DWORD size, DWORD* returned) = 0;
  // A privilege of the host's own token turned on (the job's priority limit needs one).
  virtual BOOL LookupPrivilegeValueW(const wchar_t* system, const wchar_t* name, LUID* luid) = 0;
  // TRUE does not prove that the privilege is on: the last error is ERROR_NOT_ALL_ASSIGNED when
  // the token does not hold it.
  virtual BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* state,
                                     DWORD length, TOKEN_PRIVILEGES* previous,
                                     DWORD* returned) = 0;
  // ADVAPI32's RtlGenRandom, under its exported name.
  virtual BOOLEAN SystemFunction036(void* buffer, ULONG size) = 0;

  // Health checks and the memory ceiling: the worker's timed wait for messages or a check's
  // end, and a process's commit charge (KERNEL32's K32GetProcessMemoryInfo).
  virtual DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles,
                                            DWORD milliseconds, DWORD wake_mask,
                                            DWORD flags) = 0;
  virtual HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) = 0;
  // size tells Windows which structure was passed: a PROCESS_MEMORY_COUNTERS_EX goes in through a
  // cast, with its own larger size.
  virtual BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters,
                                    DWORD size) = 0;
  // The health board: a named page-file section that the host writes and vexKeplowctl reads.
  virtual HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect,
                                    DWORD size_high, DWORD size_low, const wchar_t* name) = 0;
  // The view keeps the section alive even after the section's handle is closed. The offset must be
  // a multiple of the allocation granularity.
  virtual void* MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high, DWORD offset_low,
                              SIZE_T size) = 0;
  virtual BOOL UnmapViewOfFile(const void* view) = 0;
  // The owner and DACL of a board that an earlier host left (READ_CONTROL on the handle).
  virtual DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                PSECURITY_DESCRIPTOR* descriptor) = 0;
  // A dump of the program (DumpFolder): dbghelp.dll loaded from System32 only when one is due.
  virtual UINT GetSystemDirectoryW(wchar_t* buffer, UINT size) = 0;
  virtual HMODULE LoadLibraryExW(const wchar_t* file, DWORD flags) = 0;
  // The name is narrow even in a wide-character program. The result must be cast to the function's
  // exact type and is valid only while the module stays loaded.
  virtual FARPROC GetProcAddress(HMODULE module, const char* name) = 0;
  virtual BOOL FreeLibrary(HMODULE module) = 0;
};

// Forwards every operation to Windows as it stands.
class RealWinApi : public WinApi {
 public:
  // override makes the compiler compare each signature with WinApi, so a changed parameter cannot
  // silently become a separate function.
  BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) override;
  SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const wchar_t* name,
                                                      LPHANDLER_FUNCTION_EX handler,
                                                      void* context) override;
  BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) override;

  LSTATUS RegOpenKeyExW(HKEY root, const wchar_t* path, DWORD options, REGSAM access,
                        HKEY* key) override;
  LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data,
                           DWORD* size) override;
  LSTATUS RegCloseKey(HKEY key) override;

  // command_line must be writable memory, since Windows may modify it during the call. On success
  // info holds a process and a thread handle, and both need closing.
  BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line,
                      SECURITY_ATTRIBUTES* process_attributes,
                      SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles, DWORD flags,
                      void* environment, const wchar_t* directory, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info) override;
  BOOL CloseHandle(HANDLE handle) override;
  DWORD ExpandEnvironmentStringsW(const wchar_t* source, wchar_t* buffer, DWORD size) override;
  wchar_t* GetEnvironmentStringsW() override;
  BOOL FreeEnvironmentStringsW(wchar_t* block) override;
  DWORD GetProcessId(HANDLE process) override;
  BOOL GetExitCodeProcess(HANDLE process, DWORD* code) override;
  BOOL TerminateProcess(HANDLE process, UINT code) override;
  BOOL SetPriorityClass(HANDLE process, DWORD priority_class) override;
  BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) override;
  BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask,
                              DWORD_PTR* system_mask) override;
  // The attribute is repeated because an override does not inherit [[noreturn]] from the base
  // declaration.
  [[noreturn]] void ExitProcess(UINT code) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                               DWORD milliseconds) override;
  HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state,
                      const wchar_t* name) override;
  BOOL SetEvent(HANDLE event) override;
  HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stack_size,
                      LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                      DWORD* thread_id) override;
  BOOL GetExitCodeThread(HANDLE thread, DWORD* code) override;

  BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) override;
  void PostQuitMessage(int exit_code) override;
  BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) override;
  BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last) override;
  LRESULT DispatchMessageW(const MSG* message) override;
  BOOL EnumWindows(WNDENUMPROC callback, LPARAM value) override;
  DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) override;
  BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

  // The last error belongs to the calling thread and later calls may overwrite it, so it is read
  // right after the failure, before any logging or clean-up.
  DWORD GetLastError() override;
  DWORD FormatMessageW(DWORD flags, const void* source, DWORD message_id, DWORD language_id,
                       wchar_t* buffer, DWORD size, va_list* arguments) override;
  HLOCAL LocalFree(HLOCAL memory) override;
  void OutputDebugStringW(const wchar_t* text) override;
  LONG RtlGetLastNtStatus() override;

  HANDLE RegisterEventSourceW(const wchar_t* server, const wchar_t* source) override;
  BOOL ReportEventW(HANDLE log, WORD type, WORD category, DWORD event_id, PSID user,
                    WORD string_count, DWORD data_size, const wchar_t** strings,
                    void* data) override;
  BOOL DeregisterEventSource(HANDLE log) override;
  BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                       FILETIME* user) override;
  HMODULE GetModuleHandleW(const wchar_t* name) override;

  // Consoles and jobs.
  BOOL FreeConsole() override;
  BOOL AttachConsole(DWORD process_id) override;
  BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) override;
  BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD process_group_id) override;
  HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES* attributes, const wchar_t* name) override;
  BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                               DWORD size) override;
  BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                                 DWORD size, DWORD* returned) override;
  BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) override;
  BOOL TerminateJobObject(HANDLE job, UINT code) override;
  BOOL IsProcessInJob(HANDLE process, HANDLE job, BOOL* result) override;
  DWORD ResumeThread(HANDLE thread) override;
  // Files and pipes.
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override;
  BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read,
                OVERLAPPED* overlapped) override;
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                 OVERLAPPED* overlapped) override;
  BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) override;
  BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) override;
  BOOL DeleteFileW(const wchar_t* name) override;
  HANDLE CreateNamedPipeW(const wchar_t* name, DWORD open_mode, DWORD pipe_mode,
                          DWORD max_instances, DWORD out_size, DWORD in_size, DWORD timeout,
                          SECURITY_ATTRIBUTES* attributes) override;
  BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                           BOOL wait) override;
  BOOL CancelIo(HANDLE file) override;
  BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                         DWORD flags, SIZE_T* size) override;
  BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                 DWORD_PTR attribute, void* value, SIZE_T size) override;
  void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) override;
  DWORD GetCurrentProcessId() override;
  DWORD GetFileAttributesW(const wchar_t* name) override;

  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                    DWORD size) override;
  BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) override;
  BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                  DWORD size) override;
  ULONGLONG GetTickCount64() override;
  // The time is UTC in units of 100 nanoseconds, so local dates need a further conversion.
  void GetSystemTimeAsFileTime(FILETIME* now) override;
  BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                       SYSTEMTIME* local) override;
  HANDLE FindFirstFileExW(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* data,
                          FINDEX_SEARCH_OPS search, void* filter, DWORD flags) override;
  BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) override;
  BOOL FindClose(HANDLE find) override;
  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override;
  BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, void* info,
                           DWORD size, DWORD* returned) override;
  // A LUID holds only until the system restarts, so it is looked up by name and not stored.
  BOOL LookupPrivilegeValueW(const wchar_t* system, const wchar_t* name, LUID* luid) override;
  BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* state,
                             DWORD length, TOKEN_PRIVILEGES* previous, DWORD* returned) override;
  BOOLEAN SystemFunction036(void* buffer, ULONG size) override;

  // A result of WAIT_OBJECT_0 + count means that messages are waiting: with two handles, 0 and 1
  // are the handles and 2 is the queue. The queue takes one place, so at most 63 handles fit.
  DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                    DWORD wake_mask, DWORD flags) override;
  HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) override;
  BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters,
                            DWORD size) override;
  HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect,
                            DWORD size_high, DWORD size_low, const wchar_t* name) override;
  void* MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high, DWORD offset_low,
                      SIZE_T size) override;
  BOOL UnmapViewOfFile(const void* view) override;
  // The owner and DACL pointers lead into the returned descriptor, which is freed with LocalFree
  // once they are no longer used. The result is the error code itself.
  DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                        PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                        PSECURITY_DESCRIPTOR* descriptor) override;
  // Returns the length without the null when the path fits, otherwise the size needed with it:
  // C:\Windows\System32 gives 19 for a buffer of 20 or more, and 20 for a smaller one.
  UINT GetSystemDirectoryW(wchar_t* buffer, UINT size) override;
  HMODULE LoadLibraryExW(const wchar_t* file, DWORD flags) override;
  FARPROC GetProcAddress(HMODULE module, const char* name) override;
  BOOL FreeLibrary(HMODULE module) override;
};

// The operations in force. Real Windows unless a test has put a double in place.
WinApi& Os();

// Ends the process with this exit code; the operation in force never returns.
[[noreturn]] inline void EndProcess(UINT code) {
  // Os() is asked at the moment of the call, so a test's double sees the exit. That double must
  // leave in another way than by returning, for instance by throwing, since running on into the
  // next line is undefined behaviour.
  Os().ExitProcess(code);
  __builtin_unreachable();  // virtual dispatch hides [[noreturn]] from the compiler
}

// Puts a double in place for its own lifetime; the previous one returns afterwards.
// Install before any thread that uses it starts, remove after they have all ended.
class ScopedWinApi {
 public:
  // Takes a reference, so the double must outlive this object. CloseProcessTest declares os_
  // before scope_ for that reason: members are destroyed in reverse order.
  explicit ScopedWinApi(WinApi& replacement);
  // Nested scopes must end in reverse order. With A installed and then B, B's end brings back A
  // and A's end brings back what came before; the other way round, A would be put back in force
  // after its scope had ended.
  ~ScopedWinApi();
  // A copy would restore the same previous operations a second time, possibly while another double
  // is in force.
  ScopedWinApi(const ScopedWinApi&) = delete;
  ScopedWinApi& operator=(const ScopedWinApi&) = delete;

 private:
  // May itself be a double, when scopes are nested.
  WinApi* previous_;
};

}  // namespace platform
