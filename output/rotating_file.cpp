#include "output/rotating_file.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "config/parameters_key.h"
#include "output/rotation_period.h"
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

// Whether two open handles lead to one file, each given with what GetFileInformationByHandle
// read through it. The 64-bit file index is not unique on ReFS; the 128-bit identity is, where
// the system has it (Windows 8 and later; the Windows 7 headers lack its class). Where a handle
// is missing or the class is refused, the volume serial and the 64-bit index decide. Both
// handles need FILE_READ_ATTRIBUTES. An identity of zeros (as some network file systems give) is
// none; without one, Unknown.
enum class Sameness { Same, Different, Unknown };

Sameness CompareFiles(const platform::UniqueFileHandle& a,
                      const BY_HANDLE_FILE_INFORMATION& a_identity,
                      const platform::UniqueFileHandle& b,
                      const BY_HANDLE_FILE_INFORMATION& b_identity) {
  constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
  struct FileIdInfo {
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];
  } a_id = {}, b_id = {};
  const auto known = [](const BYTE* id) {
    return std::any_of(id, id + 16, [](BYTE part) { return part != 0; });
  };
  if (a && b &&
      platform::Os().GetFileInformationByHandleEx(a.Get(), kFileIdInfo, &a_id, sizeof a_id) &&
      platform::Os().GetFileInformationByHandleEx(b.Get(), kFileIdInfo, &b_id, sizeof b_id) &&
      known(a_id.FileId) && known(b_id.FileId)) {
    const bool same = a_id.VolumeSerialNumber == b_id.VolumeSerialNumber &&
                      std::equal(std::begin(a_id.FileId), std::end(a_id.FileId),
                                 std::begin(b_id.FileId));
    return same ? Sameness::Same : Sameness::Different;
  }
  const auto index = [](const BY_HANDLE_FILE_INFORMATION& identity) {
    return (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
  };
  if (index(a_identity) == 0 || index(b_identity) == 0) return Sameness::Unknown;
  const bool same = a_identity.dwVolumeSerialNumber == b_identity.dwVolumeSerialNumber &&
                    index(a_identity) == index(b_identity);
  return same ? Sameness::Same : Sameness::Different;
}

// For the checks that the name still leads to the file this host writes: a file system that
// gives no identity cannot tell, and the file is taken for the one it was, as it always was.
bool SameFile(const platform::UniqueFileHandle& a, const BY_HANDLE_FILE_INFORMATION& a_identity,
              const platform::UniqueFileHandle& b, const BY_HANDLE_FILE_INFORMATION& b_identity) {
  return CompareFiles(a, a_identity, b, b_identity) != Sameness::Different;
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

OpenedOutputFile OpenOutputFile(const std::wstring& path, SECURITY_ATTRIBUTES* security,
                                DWORD disposition = OPEN_ALWAYS) {
  using platform::Os;
  OpenedOutputFile opened;
  // Append access: each write lands at the end even if another process wrote meanwhile. Reading
  // the attributes is what GetFileSizeEx and the checks below need. The final name is opened
  // as it is, so a link is never followed; a junction (a folder) cannot be opened so at all.
  platform::UniqueFileHandle file(Os().CreateFileW(
      path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, security,
      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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

// Deletion through a handle as Windows 10 (1709 and later) offers it; the Windows 7 headers
// lack the class and its flags.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
  DWORD Flags;
};
constexpr DWORD kStatusDeletePending = 0xC0000056;

// How a system without the class, or a file system without POSIX deletes, answers it.
bool PosixDeleteUnsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION;
}

// Gives the file a name of its own in the same folder, 64 random bits that no rotation ever
// lists. Nothing is created there: a name someone else made first is never replaced, another is
// tried.
bool MoveAsideByHandle(HANDLE file, const std::wstring& name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    unsigned char random[8];
    if (!platform::Os().SystemFunction036(random, sizeof random)) return false;
    std::wstring aside = name + L".";
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    for (const unsigned char byte : random) {
      aside += kDigits[byte >> 4];
      aside += kDigits[byte & 15];
    }
    aside += L".deleted";
    if (RenameByHandle(file, aside)) return true;
    const DWORD error = LastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

// Deletes the file the handle refers to, and frees its name as soon as the handle is closed,
// even while a reader (a log shipper, a virus scanner) holds the file with delete sharing: a
// plain delete leaves the name taken until the last handle closes, and a rotation could then
// neither move a file to it nor open it again. Where the system has no POSIX delete, the file
// first leaves its name for one of its own; should that fail, it is deleted all the same.
bool DeleteByHandle(HANDLE file, const std::wstring& name) {
  using platform::Os;
  DispositionInfoEx posix = {kDispositionDelete | kDispositionPosixSemantics};
  if (Os().SetFileInformationByHandle(file, kFileDispositionInfoEx, &posix, sizeof posix))
    return true;
  if (!PosixDeleteUnsupported(LastError())) return false;
  MoveAsideByHandle(file, name);
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return Os().SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                         sizeof disposition);
}

// An open refused because the file at the name is deleted already, kept only by a handle that
// another process holds: Windows answers ERROR_ACCESS_DENIED for that too, and only the status
// behind it tells the two apart. The file goes when that handle closes.
bool RefusedAsDeletePending(DWORD error) {
  return error == ERROR_ACCESS_DENIED &&
         static_cast<DWORD>(platform::Os().RtlGetLastNtStatus()) == kStatusDeletePending;
}

bool NameIsDeletePending(const std::wstring& name) {
  platform::UniqueFileHandle probe(platform::Os().CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !probe && RefusedAsDeletePending(LastError());
}

const wchar_t* LinkRefusal(LinkKind kind) {
  return kind == LinkKind::Hard
             ? L" has more than one name (a hard link), and the other may be a file the host "
               L"must not write"
             : L" is a symbolic link or a junction, which is never followed";
}

}  // namespace

platform::UniqueFileHandle OpenForSharedAppend(const std::wstring& Path) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  return std::move(OpenOutputFile(Path, &inheritable, OPEN_EXISTING).File);
}

TRotatingFile::TRotatingFile(std::wstring Path, DWORD RotateBytes, DWORD KeepFiles,
                             TroubleSink Sink, DWORD RotateMinutes)
    : FPath(std::move(Path)),
      FRotateBytes(RotateBytes),
      FKeepFiles(std::max<DWORD>(KeepFiles, 1)),
      FSink(Sink),
      FSecurity(platform::HostFileSecurity()),
      FRotateMinutes(RotateMinutes) {
  OpenedOutputFile opened = OpenOutputFile(FPath, FSecurity->Attributes());
  if (opened.Link != LinkKind::None) {
    Report(TroubleKind::LinkRefused, FPath, opened.Error);
    config::FailConfiguration(L"the output file " + FPath + LinkRefusal(opened.Link),
                              opened.Error);
  }
  if (!opened.File) throw platform::EOSError(opened.Error);
  if (!platform::Os().GetFileInformationByHandle(opened.File.Get(), &FIdentity))
    platform::ThrowLastError();
  FFile = std::move(opened.File);
  FSize = opened.Size;
  FNextRotation = FRotateBytes;  // an old file already past the size rotates at the first write
  // Output left from an earlier run belongs to the period of its last write; the first block
  // of a later period moves it aside under that name.
  if (FRotateMinutes != 0 && FSize > 0) {
    const int64_t written = static_cast<int64_t>(
        (static_cast<uint64_t>(FIdentity.ftLastWriteTime.dwHighDateTime) << 32) |
        FIdentity.ftLastWriteTime.dwLowDateTime);
    FFilePeriod = PeriodStart(TLocalClock::At(written).Local, FRotateMinutes);
  }
}

void TRotatingFile::Write(const char* Data, size_t Size, const LocalTime& Now) {
  Tick(Now);
  Write(Data, Size);
}

void TRotatingFile::Tick(const LocalTime& Now) {
  if (FRotateMinutes == 0) return;
  int64_t period = PeriodStart(Now.Local, FRotateMinutes);
  // When the clock goes back by a daylight-saving change, the period in force goes on until
  // the clock passes its end again: no name is used twice. A clock set back further starts
  // afresh.
  constexpr int64_t kLongestShift = 3 * kHour;
  if (period < FLatestPeriod && FLatestPeriod - period <= kLongestShift) period = FLatestPeriod;
  FLatestPeriod = period;
  if (FSize == 0 || FFilePeriod < 0) {
    FFilePeriod = period;  // a period without output leaves no file
    return;
  }
  if (period == FFilePeriod || platform::Os().GetTickCount64() < FNextPeriodTry) return;
  RotateByTime(false);
}

DWORD TRotatingFile::WakeIn(const LocalTime& Now) const {
  if (FRotateMinutes == 0 || FSize == 0 || FFilePeriod < 0) return INFINITE;
  // A refused rotation is tried again; otherwise the end of the period, and at least every
  // quarter of an hour of the clock, when a daylight-saving change may have moved it closer.
  if (FFilePeriod != FLatestPeriod) return 1000;
  const int64_t until_end = PeriodEnd(FFilePeriod, FRotateMinutes) - Now.Local;
  const int64_t quarter = 15 * kMinute;
  const int64_t until_quarter = quarter - Now.Utc % quarter;
  const int64_t wait = std::max<int64_t>(std::min(until_end, until_quarter), 0);
  return static_cast<DWORD>(wait / kMillisecond + 1);
}

void TRotatingFile::RotateByTime(bool piece) {
  using platform::Os;
  const Whereabouts where = LiveFile(true);
  if (where != Whereabouts::AtItsName) {
    StartNewFile(where);  // someone took it away: the name is free
    return;
  }
  // The rotated files there now, oldest first (their names sort so).
  const OutputName name = SplitOutputName(FPath);
  std::vector<std::wstring> rotated;
  DWORD last_piece = 0;
  bool period_taken = false;
  const std::wstring own_period = RotatedFileName({L"", L"", L""}, FFilePeriod, FRotateMinutes, 0)
                                      .substr(1);  // the period text alone
  WIN32_FIND_DATAW found = {};
  const HANDLE find = Os().FindFirstFileExW((name.Folder + name.Stem + L".*").c_str(),
                                            FindExInfoBasic, &found, FindExSearchNameMatch,
                                            nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring period;
      DWORD number = 0;
      if (!ParseRotatedFileName(name, found.cFileName, period, number)) continue;
      rotated.push_back(found.cFileName);
      if (period == own_period) {
        period_taken = true;
        last_piece = std::max(last_piece, number);
      }
    } while (Os().FindNextFileW(find, &found));
    Os().FindClose(find);
  } else if (const DWORD error = LastError();
             error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    // A folder the account may write but not list: the file still moves aside, but no old file
    // goes, and they fill the disk unless someone is told.
    Report(TroubleKind::OldFilesUnlisted, FPath, error);
  }
  std::sort(rotated.begin(), rotated.end());
  // A file that filled within its period, and every later file of a period that has pieces,
  // gets the next piece number.
  const DWORD number = piece || period_taken ? last_piece + 1 : 0;
  // The last number is kept for the end of the period: a file that fills after so many pieces
  // goes on growing until then.
  if (piece ? number >= kMaxPieces : number > kMaxPieces) return;
  std::vector<Step> steps;
  for (size_t i = 0; i + FKeepFiles <= rotated.size(); ++i)
    steps.push_back({name.Folder + rotated[i], L""});
  steps.push_back(
      {FPath, name.Folder + RotatedFileName(name, FFilePeriod, FRotateMinutes, number)});
  if (MoveFiles(steps))
    StartNewFile(Whereabouts::Moved);
  else
    FNextPeriodTry = Os().GetTickCount64() + 1000;  // tried again at a block or a wake-up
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
  return SameFile(named, identity, FFile, FIdentity) ? Whereabouts::AtItsName : Whereabouts::Moved;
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
  FFilePeriod = FLatestPeriod;
  return true;
}

bool TRotatingFile::SameFileAs(const TRotatingFile& other) const {
  // Without an identity two names stay two files, as two different names always were.
  return CompareFiles(FFile, FIdentity, other.FFile, other.FIdentity) == Sameness::Same;
}

std::wstring TRotatingFile::OldName(DWORD number) const {
  return number == 0 ? FPath : FPath + L"." + platform::DecimalText(number);
}

void TRotatingFile::Rotate() {
  // Tried again only after another RotateBytes, whatever happens below.
  FNextRotation = FSize + FRotateBytes;
  if (FRotateMinutes != 0) return RotateByTime(true);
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
  // The oldest goes, then each moves up by one, newest last, none ever overwritten: a refusal
  // still leaves every byte where it was. A highest name that another process's delete left
  // taken (its reader still holding the file) is no place to move to: the files shift below
  // it, keeping one fewer until the reader lets go.
  DWORD top = FKeepFiles;
  while (top > 1 && NameIsDeletePending(OldName(top))) --top;
  std::vector<Step> steps;
  steps.push_back({OldName(top), L"", true});
  for (DWORD number = top; number-- > 0;)
    steps.push_back({OldName(number), OldName(number + 1), number > 0});
  return MoveFiles(steps);
}

bool TRotatingFile::MoveFiles(const std::vector<Step>& steps) {
  using platform::Os;
  // Every name is opened for deletion before anything moves: a reader holding one without
  // delete sharing, a link or a folder refuses the whole rotation. The handles, which share
  // everything, stay open until the moves are done, so that no reader who would block a move
  // can open a file in between.
  std::vector<platform::UniqueFileHandle> held(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::wstring& name = steps[i].Name;
    held[i].Reset(Os().CreateFileW(
        name.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD attributes = 0;
    if (!held[i]) {
      const DWORD error = LastError();
      if (steps[i].MayBeMissing && error == ERROR_FILE_NOT_FOUND) continue;  // a gap
      // A file to delete that is deleted already, its name kept by a reader: it is gone.
      if (steps[i].NewName.empty() && RefusedAsDeletePending(error)) continue;
      Report(TroubleKind::RotationRefused, name, error);
      return false;
    }
    if (!ReadAttributes(held[i].Get(), attributes)) {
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
    // The current name must still lead to the file this host writes: another file put there
    // since the look at the name is not renamed (the next look at the name follows the move).
    BY_HANDLE_FILE_INFORMATION identity = {};
    if (name == FPath && (!Os().GetFileInformationByHandle(held[i].Get(), &identity) ||
                          !SameFile(held[i], identity, FFile, FIdentity)))
      return false;
  }
  // The deletions and the moves go through the handles that were checked, not the names: a file
  // put at one of the names since (by whoever may write the folder) is never deleted or moved.
  // A deleted file's handle is closed at once: its name is freed when it closes.
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!held[i] || !steps[i].NewName.empty()) continue;
    if (!DeleteByHandle(held[i].Get(), steps[i].Name)) {
      Report(TroubleKind::RotationRefused, steps[i].Name, LastError());
      return false;
    }
    held[i].Reset();
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!held[i]) continue;
    if (!RenameByHandle(held[i].Get(), steps[i].NewName)) {
      Report(TroubleKind::RotationRefused, steps[i].Name, LastError());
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
