// A file that the program's output is appended to, renamed aside when it has grown to a set
// size. Other processes may read, copy, rename or delete it while it is open: the host notices
// and starts a new file at the configured name. Links are never followed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "output/output_trouble.h"
#include "platform/object_security.h"
#include "platform/unique_handle.h"

namespace output {

class TRotatingFile {
 public:
  // Opens Path for append, creating it when missing; throws EOSError with the system's code
  // (3 when the folder does not exist; ERROR_CANT_ACCESS_FILE, with a debugger line, when the
  // name is a symbolic link, a junction or a file with more than one name). RotateBytes 0: the
  // file never rotates. Sink, when given, hears of every trouble.
  TRotatingFile(std::wstring Path, DWORD RotateBytes, DWORD KeepFiles,
                TroubleSink Sink = nullptr);

  // Appends the block. With rotation on, a file that reaches RotateBytes is cut after the last
  // line end of the block read (or after the whole block when it has none) and renamed
  // "<name>.1"; the rest goes to a new file. Every byte is written once, in order. Throws
  // EOSError only when the block cannot be written at all (it is then dropped and reported).
  void Write(const char* Data, size_t Size);

  const std::wstring& Path() const { return FPath; }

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
};

}  // namespace output
