// A file that the program's output is appended to, renamed aside when it has grown to a set
// size. Other processes may read, copy, rename or delete it while it is open.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/unique_handle.h"

namespace output {

class TRotatingFile {
 public:
  // Opens Path for append, creating it when missing; throws EOSError with the system's code
  // (3 when the folder does not exist). RotateBytes 0: the file never rotates.
  TRotatingFile(std::wstring Path, DWORD RotateBytes, DWORD KeepFiles);

  // Appends the block. With rotation on, a file that reaches RotateBytes is cut after the last
  // line end of the block read (or after the whole block when it has none) and renamed
  // "<name>.1"; the rest goes to a new file. Every byte is written once, in order. Throws
  // EOSError only when a write itself fails.
  void Write(const char* Data, size_t Size);

  const std::wstring& Path() const { return FPath; }

 private:
  void WriteAll(const char* data, size_t size);
  // Shifts the old files up by one and renames the current one to ".1", or starts a new file
  // when someone else has taken the current one away; on a refusal the current file stays and
  // the next attempt waits for another RotateBytes.
  void Rotate();
  bool CurrentNameIsGone() const;
  bool CurrentCanBeRenamed() const;
  std::wstring OldName(DWORD number) const;

  std::wstring FPath;
  DWORD FRotateBytes;
  DWORD FKeepFiles;
  platform::UniqueFileHandle FFile;
  uint64_t FSize = 0;          // bytes in the current file as this host knows it
  uint64_t FNextRotation = 0;  // FSize at which the next rotation is tried
};

// Opens (or creates) a file for append, shared for reading, writing and deletion.
platform::UniqueFileHandle OpenForAppend(const std::wstring& path);

}  // namespace output
