// A file that the program's output is appended to, renamed aside when it has grown to a set
// size, or at the end of each period of the local clock (then named after the period). Other
// processes may read, copy, rename or delete it while it is open: the host notices and starts a
// new file at the configured name. Links are never followed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/local_clock.h"
#include "output/output_trouble.h"
#include "platform/object_security.h"
#include "platform/unique_handle.h"

namespace output {

// The output file at Path opened for append beside the host's own writer (a stop command's
// output goes there): inheritable, never created, never through a link or a second name.
// Empty when it cannot be opened so.
platform::UniqueFileHandle OpenForSharedAppend(const std::wstring& Path);

class TRotatingFile {
 public:
  // Opens Path for append, creating it when missing; throws EOSError with the system's code
  // (3 when the folder does not exist; ERROR_CANT_ACCESS_FILE, with a debugger line, when the
  // name is a symbolic link, a junction or a file with more than one name). RotateBytes 0: no
  // rotation by size; RotateMinutes 0: none by time. Sink, when given, hears of every trouble.
  TRotatingFile(std::wstring Path, DWORD RotateBytes, DWORD KeepFiles,
                TroubleSink Sink = nullptr, DWORD RotateMinutes = 0);

  // Appends the block. With rotation on, a file that reaches RotateBytes is cut after the last
  // line end of the block read (or after the whole block when it has none) and renamed
  // "<name>.1"; the rest goes to a new file. Every byte is written once, in order. Throws
  // EOSError only when the block cannot be written at all (it is then dropped and reported).
  void Write(const char* Data, size_t Size);
  // The same, with rotation by time: a file that holds output of an earlier period is first
  // renamed after that period.
  void Write(const char* Data, size_t Size, const LocalTime& Now);
  // Rotation by time while the program is silent: call at the time WakeIn asked for.
  void Tick(const LocalTime& Now);
  // Milliseconds until the file needs a Tick; INFINITE when it needs none (no rotation by time,
  // or nothing written since the last rotation).
  DWORD WakeIn(const LocalTime& Now) const;
  bool RotatesByTime() const { return FRotateMinutes != 0; }

  const std::wstring& Path() const { return FPath; }
  // True when both were opened on one file, whatever the spelling of their paths.
  bool SameFileAs(const TRotatingFile& other) const;

 private:
  enum class Whereabouts { AtItsName, Deleted, Moved };

  // Before each block: a file deleted or renamed by someone else is replaced by a new one.
  void FollowLiveFile();
  Whereabouts LiveFile(bool look_at_name);
  bool StartNewFile(Whereabouts old_file);
  // Shifts the old files up by one and renames the current one to ".1", all or nothing: on
  // any refusal nothing moves, the current file goes on, and the next threshold tries again.
  void Rotate();
  bool ShiftOldFiles();
  std::wstring OldName(DWORD number) const;
  // Renames the current file after the period of its output, deleting the oldest rotated files
  // beyond KeepFiles, all or nothing. Piece: the file filled within its period.
  void RotateByTime(bool piece);
  // The file at each Name is deleted (NewName empty) or renamed, all or nothing: every name is
  // opened and checked first, then the deletions and renames go through those handles.
  struct Step {
    std::wstring Name, NewName;
    bool MayBeMissing = false;
  };
  bool MoveFiles(const std::vector<Step>& steps);
  void Report(TroubleKind kind, const std::wstring& file, DWORD error,
              unsigned long long dropped = 0) const;

  std::wstring FPath;
  DWORD FRotateBytes;
  DWORD FKeepFiles;
  TroubleSink FSink;
  std::unique_ptr<platform::TObjectSecurity> FSecurity;  // for the files it creates
  platform::UniqueFileHandle FFile;  // empty only while a deleted file could not be replaced
  BY_HANDLE_FILE_INFORMATION FIdentity = {};  // FFile's volume and file index
  uint64_t FSize = 0;                         // bytes in the current file as this host knows it
  uint64_t FNextRotation = 0;                 // FSize at which the next rotation is tried
  ULONGLONG FNextNameCheck = 0;               // tick count of the next look at the name
  DWORD FOpenError = ERROR_SUCCESS;           // why FFile is empty
  // Rotation by time: periods are named by their start on the local clock.
  DWORD FRotateMinutes = 0;
  int64_t FFilePeriod = -1;    // the period of the current file's output; -1 while unknown
  int64_t FLatestPeriod = -1;  // the latest period seen, which the clock going back keeps
  ULONGLONG FNextPeriodTry = 0;  // tick count before which a refused rotation is not retried
};

}  // namespace output
