// The test double of the platform layer: real Windows, except that the process never really
// ends (ExitProcess throws ProcessExit) and debugger output is recorded. Tests derive from it
// and override the single operations whose failure they need; an override that opens a file
// calls OsDouble::CreateFileW, not the real one, so that the rights checks below still apply.
//
// Wine checks few access rights; the double refuses, with ERROR_ACCESS_DENIED as Windows does,
// a call on a file or token handle that it opened without the right the call's documentation
// requires (file sizes, attributes and identity: FILE_READ_ATTRIBUTES; a token's user:
// TOKEN_QUERY; a rename or delete through a handle: DELETE; whether a process is in a job: one
// of the process query rights). Handles it did not open pass unchecked. It remembers which files are marked for deletion through their handles
// (FileDispositionInfo), which Wine carries out but does not report (DeletePending reads 0), and
// counts WM_QUIT posted with PostThreadMessageW, which Windows' documentation rules out (a
// thread that quits calls PostQuitMessage).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win_api.h"

namespace testing_support {

// What the double's ExitProcess throws in place of ending the test process.
struct ProcessExit {
  UINT code;
};

class OsDouble : public platform::RealWinApi {
 public:
  [[noreturn]] void ExitProcess(UINT code) override;
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override;
  BOOL CloseHandle(HANDLE handle) override;
  BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) override;
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                    DWORD size) override;
  BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) override;
  BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                  DWORD size) override;
  HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) override;
  BOOL IsProcessInJob(HANDLE process, HANDLE job, BOOL* result) override;
  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override;
  BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, void* info,
                           DWORD size, DWORD* returned) override;
  BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) override;
  void OutputDebugStringW(const wchar_t* text) override;
  // True while the file behind the handle is marked to go when its last handle closes.
  bool MarkedForDeletion(HANDLE file) const;
  std::vector<std::wstring> DebugOutput() const;
  // The code of the last ExitProcess call on any thread, -1 while there was none.
  std::atomic<int64_t> exit_code{-1};
  std::atomic<int> quit_posts{0};  // WM_QUIT posted with PostThreadMessageW

 private:
  // False, with ERROR_ACCESS_DENIED set, when the double opened the handle without the right.
  bool Granted(HANDLE handle, DWORD right);
  // The same, when any one of the rights will do.
  bool GrantedAny(HANDLE handle, DWORD rights);

  mutable std::mutex mutex_;
  std::vector<std::wstring> debug_output_;
  std::map<HANDLE, DWORD> access_;  // the rights of the handles it opened, generic ones mapped
  std::map<HANDLE, bool> delete_marks_;  // FileDispositionInfo as last set through a handle
};

}  // namespace testing_support
