#include "output/rotating_file.h"

#include <algorithm>
#include <utility>

#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace output {

namespace {

// Where the block's first piece ends: after the last line end that still fits below the
// threshold, else after the end of the line that crosses it, else (no line end in the block)
// the whole block. A file thus grows past the size by at most one line.
size_t CutPoint(const char* data, size_t size, uint64_t room) {
  const size_t fits = static_cast<size_t>(std::min<uint64_t>(room, size));
  for (size_t i = fits; i > 0; --i)
    if (data[i - 1] == '\n') return i;
  for (size_t i = fits; i < size; ++i)
    if (data[i] == '\n') return i + 1;
  return size;
}

}  // namespace

platform::UniqueFileHandle OpenForAppend(const std::wstring& path) {
  // Append access only: each write lands at the end even if another process wrote meanwhile.
  platform::UniqueFileHandle file(
      platform::Os().CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) platform::ThrowLastError();
  return file;
}

TRotatingFile::TRotatingFile(std::wstring Path, DWORD RotateBytes, DWORD KeepFiles)
    : FPath(std::move(Path)),
      FRotateBytes(RotateBytes),
      FKeepFiles(std::max<DWORD>(KeepFiles, 1)),
      FFile(OpenForAppend(FPath)) {
  LARGE_INTEGER size = {};
  if (platform::Os().GetFileSizeEx(FFile.Get(), &size))
    FSize = static_cast<uint64_t>(size.QuadPart);
  FNextRotation = FRotateBytes;  // an old file already past the size rotates at the first write
}

void TRotatingFile::Write(const char* Data, size_t Size) {
  if (FRotateBytes == 0) return WriteAll(Data, Size);
  while (Size > 0) {
    if (FSize + Size < FNextRotation) return WriteAll(Data, Size);
    const size_t cut = CutPoint(Data, Size, FNextRotation > FSize ? FNextRotation - FSize : 0);
    WriteAll(Data, cut);
    Rotate();
    Data += cut;
    Size -= cut;
  }
}

void TRotatingFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!platform::Os().WriteFile(FFile.Get(), data, chunk, &written, nullptr))
      platform::ThrowLastError();
    data += written;
    size -= written;
    FSize += written;
  }
}

std::wstring TRotatingFile::OldName(DWORD number) const {
  return FPath + L"." + platform::DecimalText(number);
}

void TRotatingFile::Rotate() {
  using platform::Os;
  // Tried again only after another RotateBytes, whatever happens below.
  FNextRotation = FSize + FRotateBytes;
  if (!CurrentNameIsGone()) {
    if (!CurrentCanBeRenamed()) return;  // a reader holds it: keep writing to it
    // The oldest kept file goes, the others move up one; none is ever overwritten, so a
    // refusal anywhere leaves every byte where it was.
    Os().DeleteFileW(OldName(FKeepFiles).c_str());
    for (DWORD number = FKeepFiles - 1; number >= 1; --number)
      Os().MoveFileExW(OldName(number).c_str(), OldName(number + 1).c_str(), 0);
    // The open file is renamed under the host's own handle (the share mode allows it), so if
    // the new file cannot be made, writing simply goes on into ".1".
    // Taken away between the probe and here: as when it was gone before.
    if (!Os().MoveFileExW(FPath.c_str(), OldName(1).c_str(), 0) &&
        Os().GetLastError() != ERROR_FILE_NOT_FOUND)
      return;
  }
  try {
    platform::UniqueFileHandle fresh = OpenForAppend(FPath);
    LARGE_INTEGER size = {};
    FSize = Os().GetFileSizeEx(fresh.Get(), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    FFile = std::move(fresh);
    FNextRotation = FRotateBytes;
  } catch (const platform::EOSError&) {
    // The old handle still writes; the next threshold tries again.
  }
}

bool TRotatingFile::CurrentNameIsGone() const {
  // Renamed or deleted by someone else: the name is free for a new file, and the old files
  // keep their numbers.
  return platform::Os().GetFileAttributesW(FPath.c_str()) == INVALID_FILE_ATTRIBUTES &&
         platform::Os().GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool TRotatingFile::CurrentCanBeRenamed() const {
  // Asked before any old file moves, so that a reader holding the file without delete sharing
  // leaves no gap in the numbers.
  platform::UniqueFileHandle probe(platform::Os().CreateFileW(
      FPath.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(probe);
}

}  // namespace output
