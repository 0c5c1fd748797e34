// Rotation while another process (a log shipper, a virus scanner, Get-Content -Wait) holds an
// old file open with every sharing mode: the file that rotation deletes must leave its name at
// once, or the names it is to reuse stay taken and the current file grows without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "output/local_clock.h"
#include "output/rotating_file.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

using output::Trouble;
using output::TroubleKind;
using output::TRotatingFile;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kPosixDelete = 0x1 | 0x2;  // FILE_DISPOSITION_FLAG_DELETE | ..._POSIX_SEMANTICS

std::vector<Trouble> heard;
void Hear(const Trouble& trouble) { heard.push_back(trouble); }

bool IsMovedAside(const std::wstring& name) {
  return name.size() > 8 && name.compare(name.size() - 8, 8, L".deleted") == 0;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x = {}, y = {};
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// A file system on which a file deleted without POSIX semantics keeps its name while a reader
// holds it, as Windows does: an open of the name fails with ERROR_ACCESS_DENIED, the status
// behind it STATUS_DELETE_PENDING, and nothing can be renamed to it until the reader lets go
// (Wine keeps the name as well, but opens it). A POSIX delete (FileDispositionInfoEx) frees the
// name at once and leaves the reader its data; a system or file system without one answers
// with PosixAnswer. Every delete and rename needs DELETE on the handle, as the base double says.
class ReaderKeepsDeletedName : public testing_support::OsDouble {
 public:
  explicit ReaderKeepsDeletedName(std::wstring limbo) : limbo_(std::move(limbo)) {}
  ~ReaderKeepsDeletedName() override { LetGo(); }

  // Another process opens the file for reading, sharing everything.
  void HoldWithReader(const std::wstring& name) {
    reader_ = RealWinApi::CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader_, INVALID_HANDLE_VALUE) << ::GetLastError();
  }
  // Another process deletes the held file by its name, as DeleteFileW did before Windows 10.
  void DeleteHeldFile(const std::wstring& name) {
    ASSERT_TRUE(::DeleteFileW(name.c_str())) << ::GetLastError();
    pending_.insert(name);
  }
  std::string ReaderSees() {
    std::string bytes(4096, '\0');
    OVERLAPPED at = {};
    DWORD read = 0;
    if (!::ReadFile(reader_, bytes.data(), static_cast<DWORD>(bytes.size()), &read, &at))
      return "<unreadable>";
    bytes.resize(read);
    return bytes;
  }
  void LetGo() {
    if (reader_ == INVALID_HANDLE_VALUE) return;
    RealWinApi::CloseHandle(reader_);  // the last handle: the deleted file goes, and its name
    reader_ = INVALID_HANDLE_VALUE;
    pending_.clear();
  }

  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override {
    if (pending_.count(name) || denied == name) {
      last_status_ = pending_.count(name) ? kStatusDeletePending : kStatusAccessDenied;
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    last_status_ = 0;
    const HANDLE file = OsDouble::CreateFileW(name, access, share, attributes, disposition, flags,
                                              template_file);
    if (file != INVALID_HANDLE_VALUE) names_[file] = name;
    return file;
  }
  BOOL CloseHandle(HANDLE handle) override {
    names_.erase(handle);
    return OsDouble::CloseHandle(handle);
  }
  LONG RtlGetLastNtStatus() override { return last_status_; }
  BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                  DWORD size) override {
    if (info_class == kDispositionInfoEx) {
      if (posix_answer != ERROR_SUCCESS) {
        ::SetLastError(posix_answer);
        return FALSE;
      }
      EXPECT_EQ(*static_cast<const DWORD*>(info), kPosixDelete);  // its Flags
      // The name goes at once: the file leaves the folder, the reader still reads it.
      if (!Rename(file, limbo_ + L"\\" + std::to_wstring(++gone_))) return FALSE;
      FILE_DISPOSITION_INFO disposition = {TRUE};
      return OsDouble::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                  sizeof disposition);
    }
    if (info_class == FileRenameInfo) {
      const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
      const std::wstring to(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
      if (IsMovedAside(to)) {
        moved_aside.push_back(to);
        if (squat_first_aside && moved_aside.size() == 1) Squat(to);
      }
      if (!OsDouble::SetFileInformationByHandle(file, info_class, info, size)) return FALSE;
      names_[file] = to;
      return TRUE;
    }
    if (!OsDouble::SetFileInformationByHandle(file, info_class, info, size)) return FALSE;
    if (info_class == FileDispositionInfo && reader_ != INVALID_HANDLE_VALUE &&
        SameFile(file, reader_))
      pending_.insert(names_[file]);  // a delete without POSIX semantics: the name stays
    return TRUE;
  }

  DWORD posix_answer = ERROR_SUCCESS;  // how FileDispositionInfoEx is answered
  std::wstring denied;                 // a name whose open the file's rules refuse
  bool squat_first_aside = false;      // someone made a file at the first name set aside
  std::vector<std::wstring> moved_aside;
  const std::string squatter = "someone else's\n";

 private:
  bool Rename(HANDLE file, const std::wstring& to) {
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), rename->FileName);
    return OsDouble::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                                static_cast<DWORD>(buffer.size()));
  }
  void Squat(const std::wstring& name) {
    const HANDLE file = RealWinApi::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, squatter.data(), static_cast<DWORD>(squatter.size()), &written, nullptr);
    RealWinApi::CloseHandle(file);
  }

  std::wstring limbo_;
  HANDLE reader_ = INVALID_HANDLE_VALUE;
  std::set<std::wstring> pending_;
  std::map<HANDLE, std::wstring> names_;
  LONG last_status_ = 0;
  int gone_ = 0;
};

struct PosixAnswer {
  const char* label;
  DWORD error;
};
// Windows 10 1709 and later on NTFS; Windows 7 to 10 1703; file systems without POSIX deletes.
constexpr PosixAnswer kPosixAnswers[] = {{"POSIX delete", ERROR_SUCCESS},
                                         {"no such class", ERROR_INVALID_PARAMETER},
                                         {"not supported", ERROR_NOT_SUPPORTED},
                                         {"invalid function", ERROR_INVALID_FUNCTION}};

// A folder of its own per case, and one outside it where POSIX-deleted files wait for their
// reader.
class RotationWithAReader : public ::testing::Test {
 protected:
  void SetUp() override {
    heard.clear();
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(limbo_.c_str(), nullptr));
  }
  void TearDown() override {
    for (const auto& folder : {folder_, limbo_}) {
      for (const auto& file : Files(folder)) ::DeleteFileW((folder + L"\\" + file).c_str());
      ::RemoveDirectoryW(folder.c_str());
    }
  }
  void Fresh() {
    TearDown();
    SetUp();
  }
  static std::vector<std::wstring> Files(const std::wstring& folder) {
    return testing_support::FilesIn(folder);
  }
  // The folder's files, those set aside for deletion apart.
  std::vector<std::wstring> Files() const {
    std::vector<std::wstring> names = Files(folder_);
    std::erase_if(names, IsMovedAside);
    return names;
  }
  size_t FilesSetAside() const {
    const auto names = Files(folder_);
    return std::count_if(names.begin(), names.end(), IsMovedAside);
  }
  std::string Read(const std::wstring& name) const {
    return testing_support::ReadFileBytes(folder_ + L"\\" + name).value_or("<missing>");
  }
  void Put(const std::wstring& name, const std::string& text) const {
    const HANDLE file = ::CreateFileW((folder_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
  }
  // 2026-12-15 at the local time given, an hour ahead of UTC.
  static output::LocalTime At(int hour, int minute) {
    const int64_t local = output::FromCivil({2026, 12, 15, hour, minute, 0, 0});
    return {local - 60 * output::kMinute, local};
  }
  static void Write(TRotatingFile& file, const std::string& text) {
    file.Write(text.data(), text.size());
  }
  static void Write(TRotatingFile& file, const std::string& text, const output::LocalTime& now) {
    file.Write(text.data(), text.size(), now);
  }
  // Lines of 512 bytes, each marked by its first letter: two fill a file of 1024.
  static std::string Line(char mark) { return mark + std::string(510, 'x') + "\n"; }

  const std::wstring folder_ = testing_support::UniqueTempPath(L"readers");
  const std::wstring limbo_ = testing_support::UniqueTempPath(L"limbo");
  const std::wstring path_ = folder_ + L"\\myapp.log";
};

TEST_F(RotationWithAReader, BySizeTheOldestFileLeavesItsNameAndRotationGoesOn) {
  for (const auto& answer : kPosixAnswers) {
    for (const bool reader : {true, false}) {
      SCOPED_TRACE(std::string(answer.label) + (reader ? ", reader on .3" : ", no reader"));
      Fresh();
      Put(L"myapp.log.1", "one\n");
      Put(L"myapp.log.2", "two\n");
      Put(L"myapp.log.3", "three\n");
      ReaderKeepsDeletedName os(limbo_);
      os.posix_answer = answer.error;
      if (reader) os.HoldWithReader(folder_ + L"\\myapp.log.3");
      platform::ScopedWinApi scope(os);
      {
        TRotatingFile file(path_, 1024, 3, Hear);
        for (const char mark : {'a', 'b', 'c', 'd'}) Write(file, Line(mark));  // two rotations
      }
      EXPECT_EQ(Files(), (std::vector<std::wstring>{L"myapp.log", L"myapp.log.1", L"myapp.log.2",
                                                    L"myapp.log.3"}));
      EXPECT_EQ(Read(L"myapp.log.1"), Line('c') + Line('d'));
      EXPECT_EQ(Read(L"myapp.log.2"), Line('a') + Line('b'));
      EXPECT_EQ(Read(L"myapp.log.3"), "one\n");
      EXPECT_EQ(Read(L"myapp.log"), "");
      EXPECT_TRUE(heard.empty()) << heard.size();
      const bool fallback = answer.error != ERROR_SUCCESS;
      EXPECT_EQ(os.moved_aside.size(), fallback ? 2u : 0u);
      if (reader) {
        EXPECT_EQ(os.ReaderSees(), "three\n");
      }
      // Set aside, a deleted file stays in the folder only while its reader holds it.
      EXPECT_EQ(FilesSetAside(), reader && fallback ? 1u : 0u);
      os.LetGo();
      EXPECT_EQ(FilesSetAside(), 0u);
    }
  }
}

TEST_F(RotationWithAReader, ByTimeTheOldestFileLeavesItsNameAndRotationGoesOn) {
  for (const auto& answer : kPosixAnswers) {
    for (const bool reader : {true, false}) {
      SCOPED_TRACE(std::string(answer.label) + (reader ? ", reader on the oldest" : ", none"));
      Fresh();
      ReaderKeepsDeletedName os(limbo_);
      os.posix_answer = answer.error;
      platform::ScopedWinApi scope(os);
      {
        TRotatingFile file(path_, 0, 2, Hear, 60);
        Write(file, "a\n", At(18, 10));
        Write(file, "b\n", At(19, 10));
        Write(file, "c\n", At(20, 10));
        if (reader) os.HoldWithReader(folder_ + L"\\myapp.2026-12-15T1800.log");
        for (const int hour : {21, 22, 23}) Write(file, std::to_string(hour) + "\n", At(hour, 10));
      }
      EXPECT_EQ(Files(), (std::vector<std::wstring>{L"myapp.2026-12-15T2100.log",
                                                    L"myapp.2026-12-15T2200.log", L"myapp.log"}));
      EXPECT_EQ(Read(L"myapp.2026-12-15T2100.log"), "21\n");
      EXPECT_EQ(Read(L"myapp.2026-12-15T2200.log"), "22\n");
      EXPECT_EQ(Read(L"myapp.log"), "23\n");
      EXPECT_TRUE(heard.empty()) << heard.size();
      const bool fallback = answer.error != ERROR_SUCCESS;
      if (reader) {
        EXPECT_EQ(os.ReaderSees(), "a\n");
      }
      EXPECT_EQ(FilesSetAside(), reader && fallback ? 1u : 0u);
      os.LetGo();
      EXPECT_EQ(FilesSetAside(), 0u);
    }
  }
}

// A name that another process's delete left taken while its reader holds the file counts as
// gone: it is neither deleted again nor waited for. Any other refusal of an old file still
// refuses the whole rotation.
TEST_F(RotationWithAReader, ANameDeletedByAnotherProcessCountsAsGoneAnotherRefusalDoesNot) {
  const std::string ab = Line('a') + Line('b');
  const std::string cd = Line('c') + Line('d');
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted, still held" : "refused by the file's rules");
    Fresh();
    Put(L"myapp.log.1", "one\n");
    Put(L"myapp.log.2", "two\n");
    Put(L"myapp.log.3", "three\n");
    ReaderKeepsDeletedName os(limbo_);
    const std::wstring oldest = folder_ + L"\\myapp.log.3";
    if (deleted) {
      os.HoldWithReader(oldest);
      os.DeleteHeldFile(oldest);
    } else {
      os.denied = oldest;
    }
    platform::ScopedWinApi scope(os);
    TRotatingFile file(path_, 1024, 3, Hear);
    Write(file, Line('a'));
    Write(file, Line('b'));
    if (deleted) {
      // The files shift below the taken name: one fewer is kept until the reader lets go.
      EXPECT_EQ(Read(L"myapp.log.1"), ab);
      EXPECT_EQ(Read(L"myapp.log.2"), "one\n");
      EXPECT_EQ(Read(L"myapp.log"), "");
      EXPECT_TRUE(heard.empty());
      os.LetGo();
      Write(file, Line('c'));
      Write(file, Line('d'));
      EXPECT_EQ(Read(L"myapp.log.1"), cd);
      EXPECT_EQ(Read(L"myapp.log.2"), ab);
      EXPECT_EQ(Read(L"myapp.log.3"), "one\n");
      EXPECT_TRUE(heard.empty());
    } else {
      EXPECT_EQ(Read(L"myapp.log.1"), "one\n");
      EXPECT_EQ(Read(L"myapp.log.2"), "two\n");
      EXPECT_EQ(Read(L"myapp.log"), ab);
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].Kind, TroubleKind::RotationRefused);
      EXPECT_EQ(heard[0].File, oldest);
      EXPECT_EQ(heard[0].Error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
  }
  // By time: the taken name is still listed; rotation goes on past it.
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "by time, deleted, still held" : "by time, refused");
    Fresh();
    ReaderKeepsDeletedName os(limbo_);
    platform::ScopedWinApi scope(os);
    TRotatingFile file(path_, 0, 2, Hear, 60);
    Write(file, "a\n", At(18, 10));
    Write(file, "b\n", At(19, 10));
    Write(file, "c\n", At(20, 10));
    const std::wstring oldest = folder_ + L"\\myapp.2026-12-15T1800.log";
    if (deleted) {
      os.HoldWithReader(oldest);
      os.DeleteHeldFile(oldest);
    } else {
      os.denied = oldest;
    }
    Write(file, "d\n", At(21, 10));
    Write(file, "e\n", At(22, 10));
    if (deleted) {
      os.LetGo();
      EXPECT_EQ(Files(), (std::vector<std::wstring>{L"myapp.2026-12-15T2000.log",
                                                    L"myapp.2026-12-15T2100.log", L"myapp.log"}));
      EXPECT_EQ(Read(L"myapp.2026-12-15T2100.log"), "d\n");
      EXPECT_EQ(Read(L"myapp.log"), "e\n");
      EXPECT_TRUE(heard.empty());
    } else {
      EXPECT_EQ(Read(L"myapp.log"), "c\nd\ne\n");
      ASSERT_FALSE(heard.empty());
      EXPECT_EQ(heard[0].Kind, TroubleKind::RotationRefused);
      EXPECT_EQ(heard[0].File, oldest);
      EXPECT_EQ(heard[0].Error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
  }
}

// Without POSIX deletes the file is first renamed to a name of its own; one that someone made
// first is left alone, and another name is tried.
TEST_F(RotationWithAReader, ANameSetAsideThatIsTakenIsNeitherReplacedNorWaitedFor) {
  Put(L"myapp.log.1", "one\n");
  ReaderKeepsDeletedName os(limbo_);
  os.posix_answer = ERROR_INVALID_PARAMETER;
  os.squat_first_aside = true;
  os.HoldWithReader(folder_ + L"\\myapp.log.1");
  platform::ScopedWinApi scope(os);
  {
    TRotatingFile file(path_, 1024, 1, Hear);
    Write(file, Line('a') + Line('b'));
    Write(file, Line('c') + Line('d'));
  }
  ASSERT_EQ(os.moved_aside.size(), 3u);
  EXPECT_NE(os.moved_aside[0], os.moved_aside[1]);
  EXPECT_EQ(testing_support::ReadFileBytes(os.moved_aside[0]).value_or("<missing>"),
            os.squatter);
  EXPECT_EQ(Read(L"myapp.log.1"), Line('c') + Line('d'));
  EXPECT_EQ(os.ReaderSees(), "one\n");
  EXPECT_TRUE(heard.empty());
}

}  // namespace
