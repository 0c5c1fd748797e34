#include "output/rotating_file.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "launch/parameters_key.h"
#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace output {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A rename is looked for at most this often while output flows: it costs an open of the name.
constexpr ULONGLONG kNameCheckInterval = 1000;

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

DWORD LastError() { return platform::Os().GetLastError(); }

// The attributes of what the handle itself is (a link opened as a link shows as a reparse point).
bool ReadAttributes(HANDLE file, DWORD& attributes) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!platform::Os().GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag))
    return false;
  attributes = tag.FileAttributes;
  return true;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// What may stand at an output file's name instead of a file of its own.
enum class LinkKind { None, Symbolic, Hard };

// An output file opened for append, shared for reading, writing and deletion, never through a
// link. Empty File: Error says why; Link: the name is a symbolic link or junction (Symbolic), or
// one of several names of a file (Hard), which may be a file this host must not write to.
struct OpenedOutputFile {
  platform::UniqueFileHandle File;
  uint64_t Size = 0;
  DWORD Error = ERROR_SUCCESS;
  LinkKind Link = LinkKind::None;
};

// Another name of the same file may be one that only its owner may write; a file the host
// created itself has one.
bool HasOtherNames(HANDLE file, DWORD& error) {
  FILE_STANDARD_INFO standard = {};
  if (!platform::Os().GetFileInformationByHandleEx(file, FileStandardInfo, &standard,
                                                   sizeof standard)) {
    error = LastError();
    return false;
  }
  return standard.NumberOfLinks > 1;
}


OpenedOutputFile OpenOutputFile(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
  using platform::Os;
  OpenedOutputFile opened;
  // Append access: each write lands at the end even if another process wrote meanwhile. Reading
  // the attributes is what GetFileSizeEx and the checks below need. The final name is opened
  // as it is, so a link is never followed; a junction (a folder) cannot be opened so at all.
  platform::UniqueFileHandle file(Os().CreateFileW(
      path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, security,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  DWORD attributes = 0;
  if (!file) {
    opened.Error = LastError();
    const DWORD found = Os().GetFileAttributesW(path.c_str());
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT))
      opened.Link = LinkKind::Symbolic;
  } else if (!ReadAttributes(file.Get(), attributes)) {
    opened.Error = LastError();
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    opened.Link = LinkKind::Symbolic;
  } else if (HasOtherNames(file.Get(), opened.Error)) {
    opened.Link = LinkKind::Hard;
  } else if (opened.Error != ERROR_SUCCESS) {
    // The number of names is unknown: nothing is written that might go to another's file.
  } else {
    LARGE_INTEGER size = {};
    if (Os().GetFileSizeEx(file.Get(), &size)) {
      opened.File = std::move(file);
      opened.Size = static_cast<uint64_t>(size.QuadPart);
    } else {
      opened.Error = LastError();
    }
  }
  if (opened.Link != LinkKind::None) opened.Error = ERROR_CANT_ACCESS_FILE;
  return opened;
}

// Gives the file the handle refers to a new name, never replacing a file there.
bool RenameByHandle(HANDLE file, const std::wstring& new_name) {
  const size_t name_bytes = new_name.size() * sizeof(wchar_t);
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);  // room for the NUL too
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::copy(new_name.begin(), new_name.end(), rename->FileName);
  return platform::Os().SetFileInformationByHandle(file, FileRenameInfo, rename,
                                                   static_cast<DWORD>(buffer.size()));
}

// Marks the file the handle refers to for deletion; it goes when its last handle closes.
bool DeleteByHandle(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return platform::Os().SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                   sizeof disposition);
}

const wchar_t* LinkRefusal(LinkKind kind) {
  return kind == LinkKind::Hard
             ? L" has more than one name (a hard link), and the other may be a file the host "
               L"must not write"
             : L" is a symbolic link or a junction, which is never followed";
}


}  // namespace

TRotatingFile::TRotatingFile(std::wstring Path, DWORD RotateBytes, DWORD KeepFiles,
                             TroubleSink Sink)
    : FPath(std::move(Path)),
      FRotateBytes(RotateBytes),
      FKeepFiles(std::max<DWORD>(KeepFiles, 1)),
      FSink(Sink),
      FSecurity(platform::HostFileSecurity()) {
  OpenedOutputFile opened = OpenOutputFile(FPath, FSecurity->Attributes());
  if (opened.Link != LinkKind::None) {
    Report(TroubleKind::LinkRefused, FPath, opened.Error);
    launch::FailConfiguration(L"the output file " + FPath + LinkRefusal(opened.Link),
                              opened.Error);
  }
  if (!opened.File) throw platform::EOSError(opened.Error);
  if (!platform::Os().GetFileInformationByHandle(opened.File.Get(), &FIdentity))
    platform::ThrowLastError();
  FFile = std::move(opened.File);
  FSize = opened.Size;
  FNextRotation = FRotateBytes;  // an old file already past the size rotates at the first write
}

void TRotatingFile::Write(const char* Data, size_t Size) {
  // Writes the next count bytes of the block; what is written is taken off the block at once,
  // so that a failure knows what is left of it.
  auto write = [&](size_t count) {
    while (count > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
      DWORD written = 0;
      if (!platform::Os().WriteFile(FFile.Get(), Data, chunk, &written, nullptr))
        platform::ThrowLastError();
      Data += written;
      Size -= written;
      count -= written;
      FSize += written;
    }
  };
  try {
    FollowLiveFile();
    while (Size > 0) {
      if (!FFile) throw platform::EOSError(FOpenError);  // deleted, no new file could be made
      if (FRotateBytes == 0 || FSize + Size < FNextRotation) return write(Size);
      write(CutPoint(Data, Size, FNextRotation > FSize ? FNextRotation - FSize : 0));
      Rotate();
    }
  } catch (const platform::EOSError& error) {
    Report(TroubleKind::WriteRefused, FPath, error.ErrorCode, Size);  // the rest is lost
    throw;
  }
}

void TRotatingFile::FollowLiveFile() {
  const ULONGLONG now = platform::Os().GetTickCount64();
  const bool look_at_name = now >= FNextNameCheck;
  if (look_at_name) FNextNameCheck = now + kNameCheckInterval;
  const Whereabouts where = FFile ? LiveFile(look_at_name) : Whereabouts::Deleted;
  if (where != Whereabouts::AtItsName && (FFile || look_at_name)) StartNewFile(where);
}

TRotatingFile::Whereabouts TRotatingFile::LiveFile(bool look_at_name) {
  using platform::Os;
  // Deleted: on Windows the file may stay visible, delete-pending, while this host holds it;
  // its handle tells. The check costs no open, so it is made before every block.
  FILE_STANDARD_INFO standard = {};
  if (Os().GetFileInformationByHandleEx(FFile.Get(), FileStandardInfo, &standard,
                                        sizeof standard) &&
      (standard.DeletePending || standard.NumberOfLinks == 0))
    return Whereabouts::Deleted;
  if (!look_at_name) return Whereabouts::AtItsName;
  // Renamed (or deleted where the name goes at once): the name no longer leads to this file.
  platform::UniqueFileHandle named(Os().CreateFileW(
      FPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!named) {
    const DWORD error = LastError();
    // Any other refusal (a delete-pending file, a lock) proves nothing: the file stays.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Whereabouts::Moved
                                                                           : Whereabouts::AtItsName;
  }
  BY_HANDLE_FILE_INFORMATION identity = {};
  if (!Os().GetFileInformationByHandle(named.Get(), &identity)) return Whereabouts::AtItsName;
  return SameFile(identity, FIdentity) ? Whereabouts::AtItsName : Whereabouts::Moved;
}

bool TRotatingFile::StartNewFile(Whereabouts old_file) {
  // A deleted file keeps its name until its last handle closes, and what is written into it is
  // lost anyway: it goes first. A moved one keeps taking output until the new file exists.
  if (old_file == Whereabouts::Deleted) FFile.Reset();
  OpenedOutputFile fresh = OpenOutputFile(FPath, FSecurity->Attributes());
  BY_HANDLE_FILE_INFORMATION identity = {};
  if (fresh.File && !platform::Os().GetFileInformationByHandle(fresh.File.Get(), &identity)) {
    fresh.Error = LastError();
    fresh.File.Reset();
  }
  if (!fresh.File) {
    FOpenError = fresh.Error;
    Report(fresh.Link != LinkKind::None ? TroubleKind::LinkRefused : TroubleKind::RotationRefused,
           FPath, fresh.Error);
    return false;
  }
  FFile = std::move(fresh.File);
  FIdentity = identity;
  FSize = fresh.Size;
  FNextRotation = FRotateBytes;
  return true;
}

std::wstring TRotatingFile::OldName(DWORD number) const {
  return number == 0 ? FPath : FPath + L"." + platform::DecimalText(number);
}

void TRotatingFile::Rotate() {
  // Tried again only after another RotateBytes, whatever happens below.
  FNextRotation = FSize + FRotateBytes;
  const Whereabouts where = LiveFile(true);
  if (where != Whereabouts::AtItsName) {
    StartNewFile(where);  // someone took it away: the name is free, the old files stay
    return;
  }
  // The open file is renamed under the host's own handle (the share mode allows it), so if
  // the new file cannot be made, writing simply goes on into ".1".
  if (ShiftOldFiles()) StartNewFile(Whereabouts::Moved);
}

bool TRotatingFile::ShiftOldFiles() {
  using platform::Os;
  // Every name of the shift is opened for deletion before anything moves: a reader holding one
  // without delete sharing, a link or a folder refuses the whole rotation. The handles, which
  // share everything, stay open until the moves are done, so that no reader who would block a
  // move can open a file in between.
  std::vector<platform::UniqueFileHandle> held(FKeepFiles + 1);
  for (DWORD number = 0; number <= FKeepFiles; ++number) {
    const std::wstring name = OldName(number);
    held[number].Reset(Os().CreateFileW(
        name.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD attributes = 0;
    if (!held[number]) {
      const DWORD error = LastError();
      if (number > 0 && error == ERROR_FILE_NOT_FOUND) continue;  // a gap in the numbers
      Report(TroubleKind::RotationRefused, name, error);
      return false;
    }
    if (!ReadAttributes(held[number].Get(), attributes)) {
      Report(TroubleKind::RotationRefused, name, LastError());
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      Report(TroubleKind::LinkRefused, name, ERROR_CANT_ACCESS_FILE);
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      Report(TroubleKind::RotationRefused, name, ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // The current name must still lead to the file this host writes: another file put there since
  // the look at the name is not renamed (the next look at the name follows the move).
  BY_HANDLE_FILE_INFORMATION identity = {};
  if (!Os().GetFileInformationByHandle(held[0].Get(), &identity) || !SameFile(identity, FIdentity))
    return false;
  // The deletion and the moves go through the handles that were checked, not the names: a file
  // put at one of the names since (by whoever may write the folder) is never deleted or moved.
  // The oldest goes first; its handle is closed at once, or the name would stay taken by the
  // pending delete.
  if (held[FKeepFiles]) {
    if (!DeleteByHandle(held[FKeepFiles].Get())) {
      Report(TroubleKind::RotationRefused, OldName(FKeepFiles), LastError());
      return false;
    }
    held[FKeepFiles].Reset();
  }
  // Newest last, none ever overwritten: a refusal still leaves every byte where it was.
  for (DWORD number = FKeepFiles; number-- > 0;) {
    if (!held[number]) continue;
    if (!RenameByHandle(held[number].Get(), OldName(number + 1))) {
      Report(TroubleKind::RotationRefused, OldName(number), LastError());
      return false;
    }
  }
  return true;
}

void TRotatingFile::Report(TroubleKind kind, const std::wstring& file, DWORD error,
                           unsigned long long dropped) const {
  if (FSink == nullptr) return;
  try {
    FSink(Trouble{kind, file, error, dropped});
  } catch (...) {
    // A report that fails changes nothing for the output.
  }
}

}  // namespace output
