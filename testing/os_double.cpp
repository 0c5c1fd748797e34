/*
 * Passes calls on to the real Windows API while enforcing access rights itself and recording what
 * tests ask about later. Opening a process, file or token stores the rights asked for under its
 * handle; later queries and changes check that record first and fail with ERROR_ACCESS_DENIED if a
 * right is lacking. CloseHandle drops the record. One mutex guards the handle maps and the
 * captured debug output.
 */
#include "testing/os_double.h"

namespace testing_support {

// The exception keeps the caller from running on past its exit, as the real call would, yet leaves
// the test process alive; the code is stored first so that it can be read afterwards.
void OsDouble::ExitProcess(UINT code) {
  exit_code = code;
  throw ProcessExit{code};
}

void OsDouble::OutputDebugStringW(const wchar_t* text) {
  std::lock_guard lock(mutex_);
  debug_output_.emplace_back(text);
}

std::vector<std::wstring> OsDouble::DebugOutput() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so a test can walk it while other threads still write.
  return debug_output_;
}

namespace {

// Generic rights as the file and token objects map them.
DWORD MapGeneric(DWORD access, const GENERIC_MAPPING& mapping) {
  ::MapGenericMask(&access, const_cast<GENERIC_MAPPING*>(&mapping));
  // The checks below test specific bits, so GENERIC_READ has to become FILE_GENERIC_READ here, or
  // a lookup of FILE_READ_ATTRIBUTES would miss it.
  return access;
}
constexpr GENERIC_MAPPING kFileMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                                          FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
constexpr GENERIC_MAPPING kTokenMapping = {TOKEN_READ, TOKEN_WRITE, TOKEN_EXECUTE,
                                           TOKEN_ALL_ACCESS};

}  // namespace

// Every bit of the right must be present. A handle with no record passes, which leaves the verdict
// to the real call.
bool OsDouble::Granted(HANDLE handle, DWORD right) {
  std::lock_guard lock(mutex_);
  const auto found = access_.find(handle);
  if (found == access_.end() || (found->second & right) == right) return true;
  ::SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// One matching bit is enough: a process opened with just PROCESS_QUERY_LIMITED_INFORMATION passes
// IsProcessInJob, where Granted would refuse it for the same mask.
bool OsDouble::GrantedAny(HANDLE handle, DWORD rights) {
  std::lock_guard lock(mutex_);
  const auto found = access_.find(handle);
  if (found == access_.end() || (found->second & rights) != 0) return true;
  ::SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

HANDLE OsDouble::OpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
  const HANDLE process = RealWinApi::OpenProcess(access, inherit, process_id);
  if (process != nullptr) {
    std::lock_guard lock(mutex_);
    access_[process] = access;  // process rights as asked; no generic rights are asked for
  }
  return process;
}

BOOL OsDouble::IsProcessInJob(HANDLE process, HANDLE job, BOOL* result) {
  // Either query right will do (the limited one since Vista).
  return GrantedAny(process, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION) &&
         RealWinApi::IsProcessInJob(process, job, result);
}

HANDLE OsDouble::CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                             SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                             HANDLE template_file) {
  const HANDLE file = RealWinApi::CreateFileW(name, access, share, attributes, disposition, flags,
                                              template_file);
  if (file != INVALID_HANDLE_VALUE) {
    // Saved before the lock and the map insertion, which could overwrite it, and put back after
    // them.
    const DWORD error = ::GetLastError();  // ERROR_ALREADY_EXISTS tells OPEN_ALWAYS callers
    std::lock_guard lock(mutex_);
    access_[file] = MapGeneric(access, kFileMapping);
    ::SetLastError(error);
  }
  return file;
}

BOOL OsDouble::CloseHandle(HANDLE handle) {
  {
    // The record goes before the handle is closed. Once closed, its value may be given to another
    // thread's new handle, and erasing afterwards would wipe that handle's rights.
    std::lock_guard lock(mutex_);
    access_.erase(handle);
    delete_marks_.erase(handle);
  }
  return RealWinApi::CloseHandle(handle);
}

BOOL OsDouble::GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  // A file opened with GENERIC_WRITE alone is refused, since FILE_GENERIC_WRITE does not include
  // FILE_READ_ATTRIBUTES.
  return Granted(file, FILE_READ_ATTRIBUTES) && RealWinApi::GetFileSizeEx(file, size);
}

BOOL OsDouble::GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                            void* info, DWORD size) {
  // The standard information (size, links, delete pending) needs no right; the others read
  // attributes.
  if (info_class != FileStandardInfo && !Granted(file, FILE_READ_ATTRIBUTES)) return FALSE;
  return RealWinApi::GetFileInformationByHandleEx(file, info_class, info, size);
}

BOOL OsDouble::GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return Granted(file, FILE_READ_ATTRIBUTES) && RealWinApi::GetFileInformationByHandle(file, info);
}

BOOL OsDouble::SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                          void* info, DWORD size) {
  // FileDispositionInfoEx (21) is missing from the Windows 7 headers.
  const bool needs_delete = info_class == FileRenameInfo || info_class == FileDispositionInfo ||
                            info_class == static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  if (needs_delete && !Granted(file, DELETE)) return FALSE;
  if (!RealWinApi::SetFileInformationByHandle(file, info_class, info, size)) return FALSE;
  // Noted only once the real call has succeeded; a later call with DeleteFile set to FALSE clears
  // the mark again.
  if (info_class == FileDispositionInfo) {
    std::lock_guard lock(mutex_);
    delete_marks_[file] = static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile != FALSE;
  }
  return TRUE;
}

// False as well for a handle that was never marked or has been closed through CloseHandle.
bool OsDouble::MarkedForDeletion(HANDLE file) const {
  std::lock_guard lock(mutex_);
  const auto found = delete_marks_.find(file);
  return found != delete_marks_.end() && found->second;
}

BOOL OsDouble::PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  // Counts attempts, so a post that then fails is included.
  if (message == WM_QUIT) ++quit_posts;
  return RealWinApi::PostThreadMessageW(thread_id, message, wparam, lparam);
}

BOOL OsDouble::OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  if (!RealWinApi::OpenProcessToken(process, access, token)) return FALSE;
  // The token handle is valid only after success, so nothing is recorded for a failed open.
  std::lock_guard lock(mutex_);
  access_[*token] = MapGeneric(access, kTokenMapping);
  return TRUE;
}

BOOL OsDouble::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, void* info,
                                   DWORD size, DWORD* returned) {
  // On refusal the real call is skipped, so the buffer and the returned size stay untouched.
  return Granted(token, TOKEN_QUERY) &&
         RealWinApi::GetTokenInformation(token, info_class, info, size, returned);
}

}  // namespace testing_support
