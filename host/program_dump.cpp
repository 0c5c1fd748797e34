#include "host/program_dump.h"

#include <dbghelp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>  // std::lock_guard
#include <utility>

#include "output/local_clock.h"
#include "platform/number_text.h"
#include "platform/object_security.h"
#include "platform/os_error.h"
#include "platform/slim_lock.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace host {

namespace {

using platform::Os;

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L"\\" + name;
}

// dbghelp.dll's functions are single-threaded: one dump at a time in the host. Held from a
// dump's first step until its writing thread is done with dbghelp.dll, which may be long after
// its caller gave it up.
std::atomic<bool> g_dump_under_way{false};

// The host's one turn to dump, taken or not; let go when the dump ends before its writing
// thread starts, else handed to that thread.
class TDumpTurn {
 public:
  TDumpTurn() noexcept : held_(!g_dump_under_way.exchange(true)) {}
  ~TDumpTurn() {
    if (held_) g_dump_under_way.store(false);
  }
  TDumpTurn(const TDumpTurn&) = delete;
  TDumpTurn& operator=(const TDumpTurn&) = delete;
  bool Held() const noexcept { return held_; }
  void HandOver() noexcept { held_ = false; }

 private:
  bool held_;
};

// The writing of one dump, shared by the caller (which may give up waiting) and the thread that
// writes (which keeps the file only when the dump is complete and its caller still waits).
struct DumpJob {
  HMODULE Library = nullptr;
  MiniDumpWriteDumpFunction Write = nullptr;
  platform::UniqueKernelHandle Process;
  platform::UniqueFileHandle File;
  DWORD Pid = 0;
  MINIDUMP_TYPE Type = MiniDumpNormal;

  platform::SlimLock Mutex;
  platform::UniqueKernelHandle Ended;  // a manual-reset event, set once Done is
  bool Done = false;
  bool GivenUp = false;
  DWORD Error = ERROR_SUCCESS;
  const wchar_t* FailedStep = L"writing the dump";

  ~DumpJob() {
    if (Library != nullptr) Os().FreeLibrary(Library);
  }
};

// The file goes when its last handle closes, whatever ends the writing or the host: set at its
// creation, cleared only once the dump is complete, so no half-written dump stays under the
// final name. The handle was opened with DELETE, which this needs.
BOOL MarkForDeletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return Os().SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                         sizeof disposition);
}

void RunDump(const std::shared_ptr<DumpJob>& job) {
  const BOOL written = job->Write(job->Process.Get(), job->Pid, job->File.Get(), job->Type,
                                  nullptr, nullptr, nullptr);
  // MiniDumpWriteDump sets its error as an HRESULT at times; the code behind it is what counts.
  DWORD error = written ? ERROR_SUCCESS : Os().GetLastError();
  if (!written && error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  if (!written && HRESULT_FACILITY(error) == FACILITY_WIN32) error = HRESULT_CODE(error);
  std::lock_guard lock(job->Mutex);
  // Only a complete dump that its caller still waits for is kept; a part-written or given-up
  // one goes with the handle's close, as it would at the host's end.
  if (written && !job->GivenUp && !MarkForDeletion(job->File.Get(), false)) {
    error = Os().GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
    job->FailedStep = L"keeping the written file";
  }
  job->File.Reset();
  job->Process.Reset();
  // Let go here, on the writing thread: a caller that gave up is gone by now.
  Os().FreeLibrary(job->Library);
  job->Library = nullptr;
  // Done with dbghelp.dll: the next dump may begin. Before Done, so a caller that is told of
  // the end finds the turn free.
  g_dump_under_way.store(false);
  job->Error = error;
  job->Done = true;
  Os().SetEvent(job->Ended.Get());
}

// The writing thread's entry: it owns one reference to the job, so that the job outlives a
// caller that gave up waiting.
DWORD WINAPI DumpThread(void* parameter) {
  const std::unique_ptr<std::shared_ptr<DumpJob>> job(
      static_cast<std::shared_ptr<DumpJob>*>(parameter));
  RunDump(*job);
  return 0;
}

DumpResult Failed(DumpResult result, const wchar_t* step, DWORD error) {
  result.Step = step;
  result.Error = error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  return result;
}

// The system's error of the call just made: read before anything else runs (the result's copy
// allocates, and the order in which arguments are made is not fixed).
DumpResult FailedNow(const DumpResult& result, const wchar_t* step) {
  const DWORD error = Os().GetLastError();
  return Failed(result, step, error);
}

// The program's dumps beyond KeepFiles go once a new one is written. A name that cannot be read
// or deleted stays: the next dump tries again.
void RemoveOldDumps(const DumpSettings& settings) {
  WIN32_FIND_DATAW found = {};
  const std::wstring pattern = InFolder(settings.Folder, settings.Stem + L"-*.dmp");
  HANDLE find = Os().FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    // Only files of its own: a folder or a link of that name is not one of the dumps.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    names.emplace_back(found.cFileName);
  } while (Os().FindNextFileW(find, &found));
  Os().FindClose(find);
  for (const auto& name : DumpsBeyondKeep(std::move(names), settings.Stem, settings.KeepFiles))
    Os().DeleteFileW(InFolder(settings.Folder, name).c_str());
}

DumpResult WriteDump(HANDLE process, const DumpSettings& settings, DumpReason reason) {
  DumpResult result;
  // A dump given up earlier may still be inside dbghelp.dll: this one is skipped rather than
  // run beside it.
  TDumpTurn turn;
  if (!turn.Held())
    return Failed(result, L"waiting for an earlier dump that is still being written", ERROR_BUSY);
  const ULONGLONG began = Os().GetTickCount64();
  const DWORD pid = Os().GetProcessId(process);
  if (pid == 0) return FailedNow(result, L"reading the program's process id");
  FILETIME now = {};
  Os().GetSystemTimeAsFileTime(&now);
  const int64_t utc = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                                           now.dwLowDateTime);
  result.File = InFolder(settings.Folder, DumpFileName(settings.Stem, utc, pid, reason));

  auto job = std::make_shared<DumpJob>();
  // The writing thread's reference, made before anything that would need undoing.
  auto handed = std::make_unique<std::shared_ptr<DumpJob>>(job);
  job->Pid = pid;
  job->Type = static_cast<MINIDUMP_TYPE>(
      MiniDumpWithHandleData | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules |
      (settings.FullMemory ? MiniDumpWithFullMemory : 0));
  // By its full path in System32, never by a bare name that a folder earlier in the search
  // order could answer.
  wchar_t system[MAX_PATH] = {};
  const UINT length = Os().GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return FailedNow(result, L"finding the system folder");
  const std::wstring library = std::wstring(system, length) + L"\\dbghelp.dll";
  job->Library = Os().LoadLibraryExW(library.c_str(), LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Windows 7 without KB2533623 refuses the search flags with 87: the full path with the
  // altered search order then looks for dbghelp's own imports in System32 first.
  if (job->Library == nullptr && Os().GetLastError() == ERROR_INVALID_PARAMETER)
    job->Library = Os().LoadLibraryExW(library.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH);
  if (job->Library == nullptr) return FailedNow(result, L"loading dbghelp.dll");
  // Through the generic function type, the one cast between function types that says so.
  job->Write = reinterpret_cast<MiniDumpWriteDumpFunction>(reinterpret_cast<void (*)()>(
      Os().GetProcAddress(job->Library, "MiniDumpWriteDump")));
  if (job->Write == nullptr)
    return FailedNow(result, L"finding MiniDumpWriteDump");
  // A handle of the dump's own, with only what a dump reads (the handle list needs
  // PROCESS_DUP_HANDLE): it outlives the host's handle if the dump is given up while it is
  // still being written.
  job->Process.Reset(Os().OpenProcess(
      PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, pid));
  if (!job->Process) return FailedNow(result, L"opening the program");
  // As the output files are made: the host's DACL, and a new file only (CREATE_NEW follows no
  // link at the name; nothing there is ever overwritten). Shared with nobody while written.
  try {
    const std::unique_ptr<platform::TObjectSecurity> security = platform::HostFileSecurity();
    job->File.Reset(Os().CreateFileW(result.File.c_str(), GENERIC_WRITE | DELETE, 0,
                                     security->Attributes(), CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  } catch (const platform::EOSError& error) {
    return Failed(result, L"reading the host's account", error.ErrorCode);
  }
  if (!job->File) return FailedNow(result, L"creating the file");
  // A file that cannot be marked could stay half-written: no dump rather than that.
  if (!MarkForDeletion(job->File.Get(), true)) {
    const DWORD error = Os().GetLastError();
    job->File.Reset();
    Os().DeleteFileW(result.File.c_str());
    return Failed(result, L"marking the file for deletion until it is written", error);
  }

  // Written on a thread of its own, so that the wait for it is bounded: a dump that is not done
  // in time is given up, and its file goes when the writing ends (the program's end ends it) or
  // with the host, whichever comes first.
  job->Ended.Reset(Os().CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!job->Ended) return FailedNow(result, L"starting the dump's thread");
  DWORD thread_id = 0;
  const HANDLE thread = Os().CreateThread(nullptr, 0, &DumpThread, handed.get(), 0, &thread_id);
  if (thread == nullptr) return FailedNow(result, L"starting the dump's thread");
  handed.release();  // the thread's now
  turn.HandOver();   // and so is the turn: the thread gives it back when done with dbghelp
  Os().CloseHandle(thread);  // never waited for: the event says when the writing ends
  const ULONGLONG spent = Os().GetTickCount64() - began;
  const DWORD left = spent >= settings.TimeLimit ? 0 : settings.TimeLimit - static_cast<DWORD>(spent);
  Os().WaitForSingleObject(job->Ended.Get(), left);
  std::unique_lock lock(job->Mutex);
  if (!job->Done) {  // over the time (or the wait failed): the writing thread deletes the file
    job->GivenUp = true;
    return Failed(result, L"writing the dump within its time", ERROR_TIMEOUT);
  }
  if (job->Error != ERROR_SUCCESS) return Failed(result, job->FailedStep, job->Error);
  lock.unlock();
  RemoveOldDumps(settings);
  return result;
}

}  // namespace

std::wstring DumpFileName(std::wstring_view stem, int64_t utc, DWORD pid, DumpReason reason) {
  const output::CivilTime t = output::ToCivil(utc);
  using platform::PaddedDecimalText;
  return std::wstring(stem) + L"-" + PaddedDecimalText(t.Year, 4) + L"-" +
         PaddedDecimalText(t.Month, 2) + L"-" + PaddedDecimalText(t.Day, 2) + L"T" +
         PaddedDecimalText(t.Hour, 2) + PaddedDecimalText(t.Minute, 2) +
         PaddedDecimalText(t.Second, 2) + L"-pid" + platform::DecimalText(pid) + L"-" +
         DumpReasonText(reason) + L".dmp";
}

std::vector<std::wstring> DumpsBeyondKeep(std::vector<std::wstring> names, std::wstring_view stem,
                                          DWORD keep) {
  std::erase_if(names, [&](const std::wstring& name) { return !IsDumpName(name, stem); });
  // The time after the stem sorts as text; within one second, the names themselves.
  using config::kDumpStampLength;
  std::sort(names.begin(), names.end(), [&](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view ta = std::wstring_view(a).substr(stem.size(), kDumpStampLength);
    const std::wstring_view tb = std::wstring_view(b).substr(stem.size(), kDumpStampLength);
    return ta != tb ? ta < tb : a < b;
  });
  if (names.size() <= keep) return {};
  names.resize(names.size() - keep);
  return names;
}

DumpResult WriteProgramDump(HANDLE process, const DumpSettings& settings,
                            DumpReason reason) noexcept {
  try {
    return WriteDump(process, settings, reason);
  } catch (...) {
    DumpResult result;
    result.Step = L"preparing the dump";
    result.Error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }
}

}  // namespace host
