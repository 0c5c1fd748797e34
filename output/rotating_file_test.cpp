#include "output/rotating_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "output/local_clock.h"
#include "platform/object_security.h"
#include "platform/os_error.h"
#include "testing/acl_entries.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

using output::Trouble;
using output::TroubleKind;
using output::TRotatingFile;

// What the sink heard; a sink is a plain function, so it records into one place.
std::vector<Trouble> heard;
void Hear(const Trouble& trouble) { heard.push_back(trouble); }
void HearAndThrow(const Trouble& trouble) {
  heard.push_back(trouble);
  throw std::runtime_error("a failing event log");
}

std::string ReadBytes(const std::wstring& path) {
  return testing_support::ReadFileBytes(path).value_or("<missing>");
}

// A start refused because of what stands at the name: exit code 1920, one debugger line that
// names the file and says why, one trouble heard.
void ExpectRefusedAtTheStart(const std::wstring& path, const testing_support::OsDouble& os,
                             const std::wstring& why) {
  try {
    TRotatingFile file(path, 1024, 5, Hear);
    FAIL() << "opened";
  } catch (const platform::EOSError& error) {
    EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
  }
  const auto lines = os.DebugOutput();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(path + why), std::wstring::npos) << lines[0];
  EXPECT_NE(lines[0].find(L"(1920)"), std::wstring::npos) << lines[0];
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].Kind, TroubleKind::LinkRefused);
  EXPECT_EQ(heard[0].File, path);
}

// The file and its numbered old ones, removed afterwards.
class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override { heard.clear(); }
  void TearDown() override {
    ::DeleteFileW(path_.c_str());
    ::DeleteFileW(Aside().c_str());
    for (int n = 1; n <= 10; ++n) ::DeleteFileW(Old(n).c_str());
  }
  std::wstring Aside() const { return path_ + L".aside"; }
  void Put(const std::wstring& path, const std::string& text) {
    TRotatingFile file(path, 0, 5);
    Write(file, text);
  }
  std::wstring Old(int n) const { return path_ + L"." + std::to_wstring(n); }
  void Write(TRotatingFile& file, const std::string& text) { file.Write(text.data(), text.size()); }

  const std::wstring path_ = testing_support::UniqueTempPath(L"rotating");
};

TEST_F(RotatingFileTest, AppendsToWhatIsThereAndNeverRotatesWithoutASize) {
  {
    TRotatingFile first(path_, 0, 5);
    Write(first, "old\n");
  }
  TRotatingFile file(path_, 0, 5);
  Write(file, std::string(5000, 'x'));
  EXPECT_EQ(ReadBytes(path_), "old\n" + std::string(5000, 'x'));
  EXPECT_EQ(ReadBytes(Old(1)), "<missing>");
}

TEST_F(RotatingFileTest, CutsAtTheLastLineEndBeforeTheSizeAndNumbersOldFilesNewestFirst) {
  TRotatingFile file(path_, 1024, 2);
  const std::string line(99, 'a');  // 100 bytes with its line end
  std::string block;
  for (int i = 0; i < 25; ++i) block += line + "\n";  // 2500 bytes in one block
  Write(file, block);
  // 10 lines fit below 1024 in each file; what is left of the block starts the third.
  EXPECT_EQ(ReadBytes(Old(2)), block.substr(0, 1000));
  EXPECT_EQ(ReadBytes(Old(1)), block.substr(1000, 1000));
  EXPECT_EQ(ReadBytes(path_), block.substr(2000));
  Write(file, std::string(600, 'b'));  // no line end: the whole block, then the cut
  EXPECT_EQ(ReadBytes(Old(1)), block.substr(2000) + std::string(600, 'b'));
  EXPECT_EQ(ReadBytes(Old(2)), block.substr(1000, 1000));
  EXPECT_EQ(ReadBytes(Old(3)), "<missing>") << "more old files than kept";
  EXPECT_EQ(ReadBytes(path_), "");
}

TEST_F(RotatingFileTest, AFolderThatDoesNotExistFailsWithThePathCode) {
  try {
    TRotatingFile file(path_ + L".missing\\out.log", 0, 5);
    FAIL() << "opened";
  } catch (const platform::EOSError& error) {
    EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
}

// A reader that holds the current file without delete sharing, as a log viewer may: the
// host's open for deletion is refused, and so would be a rename.
class HeldCurrentFile : public testing_support::OsDouble {
 public:
  explicit HeldCurrentFile(std::wstring path) : path_(std::move(path)) {}
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override {
    if (held && path_ == name && (access & DELETE)) {
      ++refused;
      ::SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    return OsDouble::CreateFileW(name, access, share, attributes, disposition, flags,
                                 template_file);
  }
  BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) override {
    if (held && path_ == from) {
      ADD_FAILURE() << "a rename was tried on a held file";
      ::SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    return RealWinApi::MoveFileExW(from, to, flags);
  }
  bool held = true;
  int refused = 0;

 private:
  std::wstring path_;
};

TEST_F(RotatingFileTest, ARefusedRenameKeepsWritingAndTriesAgainAtTheNextThreshold) {
  {
    TRotatingFile older(Old(1), 0, 5);
    Write(older, "older\n");
  }
  HeldCurrentFile os(path_);
  platform::ScopedWinApi scope(os);
  TRotatingFile file(path_, 1024, 5);
  const std::string line = std::string(511, 'x') + "\n";  // 512 bytes
  std::string all;
  auto write_lines = [&](int count) {
    for (int i = 0; i < count; ++i) Write(file, line), all += line;
  };
  write_lines(2);  // reaches 1024: the rename is refused
  EXPECT_EQ(os.refused, 1);
  write_lines(1);  // 1536: no new try before another 1024 bytes
  EXPECT_EQ(os.refused, 1);
  EXPECT_EQ(ReadBytes(Old(1)), "older\n") << "old files moved although the rename could not be";
  os.held = false;
  write_lines(1);  // 2048: the second try renames it
  write_lines(1);
  EXPECT_EQ(ReadBytes(Old(2)), "older\n");
  EXPECT_EQ(ReadBytes(Old(1)), all.substr(0, 2048));
  EXPECT_EQ(ReadBytes(path_), line);
}

// Windows refuses to read the size through a handle without FILE_READ_ATTRIBUTES (the double
// does too): a file already past the size must still rotate at the first write.
TEST_F(RotatingFileTest, AFileAlreadyPastTheSizeRotatesAtTheFirstWrite) {
  const std::string old(2000, 'o');
  Put(path_, old);
  testing_support::OsDouble os;
  platform::ScopedWinApi scope(os);
  TRotatingFile file(path_, 1024, 5);
  Write(file, "new\n");
  EXPECT_EQ(ReadBytes(Old(1)), old + "new\n");
  EXPECT_EQ(ReadBytes(path_), "");
}

// A reader that holds any one file of the numbering without delete sharing blocks the whole
// rotation: no old file is deleted or moved, the current one goes on growing, and the first
// threshold after the reader lets go rotates.
TEST_F(RotatingFileTest, AHeldOldFileRefusesTheWholeRotationAndNothingIsDeleted) {
  for (const int held_number : {1, 2, 3}) {
    SCOPED_TRACE("reader on .log." + std::to_string(held_number));
    heard.clear();
    TearDown();
    const std::string olds[] = {"", "one\n", "two\n", "three\n"};
    for (int n = 1; n <= 3; ++n) Put(Old(n), olds[n]);
    HANDLE reader = ::CreateFileW(Old(held_number).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::string all;
    {
      TRotatingFile file(path_, 1024, 3, Hear);
      const std::string line = std::string(511, 'x') + "\n";
      for (int i = 0; i < 5; ++i) Write(file, line), all += line;  // two thresholds
      for (int n = 1; n <= 3; ++n) EXPECT_EQ(ReadBytes(Old(n)), olds[n]) << n;
      EXPECT_EQ(ReadBytes(path_), all);
      ASSERT_EQ(heard.size(), 2u);
      EXPECT_EQ(heard[0].Kind, TroubleKind::RotationRefused);
      EXPECT_EQ(heard[0].File, Old(held_number));
      EXPECT_EQ(heard[0].Error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      ::CloseHandle(reader);
      Write(file, line);  // 3072: the next threshold
      EXPECT_EQ(ReadBytes(Old(1)), all + line);
      EXPECT_EQ(ReadBytes(Old(2)), "one\n");
      EXPECT_EQ(ReadBytes(Old(3)), "two\n");
      EXPECT_EQ(ReadBytes(path_), "");
      EXPECT_EQ(heard.size(), 2u);
    }
  }
}

// What the host opens and how: the double answers for the names a test makes links of, the
// way Windows answers for a symbolic link (opened as itself, a reparse point) or a junction
// (a folder: the open fails, the name's attributes show the reparse point).
class LinkedNames : public testing_support::OsDouble {
 public:
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override {
    if (name == junction) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (name == path && disposition != OPEN_EXISTING) {
      created_access = access;
      created_flags = flags;
      created_security = attributes ? testing_support::DaclEntries(*attributes)
                                    : std::vector<testing_support::AceEntry>{};
      created_protected = attributes && testing_support::DaclProtected(*attributes);
    }
    const HANDLE file = OsDouble::CreateFileW(name, access, share, attributes, disposition, flags,
                                              template_file);
    if (name == symbolic_link && file != INVALID_HANDLE_VALUE) links.push_back(file);
    return file;
  }
  DWORD GetFileAttributesW(const wchar_t* name) override {
    if (name == junction) return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return OsDouble::GetFileAttributesW(name);
  }
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                    DWORD size) override {
    if (!OsDouble::GetFileInformationByHandleEx(file, info_class, info, size)) return FALSE;
    if (info_class == FileAttributeTagInfo &&
        std::find(links.begin(), links.end(), file) != links.end()) {
      auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
      tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      tag->ReparseTag = IO_REPARSE_TAG_SYMLINK;
    }
    return TRUE;
  }
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                 OVERLAPPED* overlapped) override {
    if (std::find(links.begin(), links.end(), file) != links.end())
      ADD_FAILURE() << "written through a link";
    return OsDouble::WriteFile(file, buffer, size, written, overlapped);
  }

  std::wstring path, symbolic_link, junction;
  std::vector<HANDLE> links;
  DWORD created_access = 0, created_flags = 0;
  std::vector<testing_support::AceEntry> created_security;
  bool created_protected = true;
};

TEST_F(RotatingFileTest, ALinkAsTheFileFailsTheStartWithACodeAndADebuggerLine) {
  for (const bool junction : {false, true}) {
    SCOPED_TRACE(junction ? "junction" : "symbolic link");
    heard.clear();
    LinkedNames os;
    (junction ? os.junction : os.symbolic_link) = path_;
    platform::ScopedWinApi scope(os);
    ExpectRefusedAtTheStart(path_, os, L" is a symbolic link or a junction");
    ::DeleteFileW(path_.c_str());
  }
}

TEST_F(RotatingFileTest, ALinkAmongTheOldNamesRefusesTheRotation) {
  Put(Old(1), "one\n");
  Put(Old(2), "two\n");
  LinkedNames os;
  os.symbolic_link = Old(2);
  platform::ScopedWinApi scope(os);
  TRotatingFile file(path_, 1024, 3, Hear);
  const std::string block = std::string(1023, 'x') + "\n";
  Write(file, block);
  EXPECT_EQ(ReadBytes(path_), block) << "rotated over a link";
  EXPECT_EQ(ReadBytes(Old(1)), "one\n");
  EXPECT_EQ(ReadBytes(Old(2)), "two\n");
  EXPECT_EQ(ReadBytes(Old(3)), "<missing>");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].Kind, TroubleKind::LinkRefused);
  EXPECT_EQ(heard[0].File, Old(2));
  EXPECT_EQ(heard[0].Error, static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
}

// Who may open the files the host creates: SYSTEM, Administrators and the service's account,
// fully, and whoever the folder's inheritable rules admit (the DACL is left open to them).
// The file is opened as itself, never through a link.
TEST_F(RotatingFileTest, CreatedFilesAdmitTheSystemAdministratorsAndTheServicesAccount) {
  LinkedNames os;
  os.path = path_;
  platform::ScopedWinApi scope(os);
  TRotatingFile file(path_, 0, 5);
  EXPECT_TRUE(os.created_flags & FILE_FLAG_OPEN_REPARSE_POINT);
  EXPECT_TRUE(os.created_access & FILE_READ_ATTRIBUTES);
  std::vector<testing_support::AceEntry> expected = {
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, platform::WellKnownSid(WinLocalSystemSid)},
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS,
       platform::WellKnownSid(WinBuiltinAdministratorsSid)}};
  const platform::Sid user = platform::ProcessUserSid();
  if (user != expected[0].Account && user != expected[1].Account)
    expected.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user});
  EXPECT_EQ(os.created_security, expected);
  EXPECT_FALSE(os.created_protected) << "the folder's inheritable rules are shut out";
}

// Someone deletes or renames the live file; the next block goes to a new file at the
// configured name. On Windows a deleted file that the host holds stays, delete-pending, under
// its name until the host lets go: opens of the name are refused until then. The double plays
// that (Wine deletes only at the last close and shows nothing); a rename is real, noticed at
// the next look at the name, which the double's clock allows.
class LiveFileTakenAway : public testing_support::OsDouble {
 public:
  explicit LiveFileTakenAway(std::wstring path) : path_(std::move(path)) {}
  void DeleteLiveFile(HANDLE live) { pending_ = live; }
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override {
    if (pending_ && path_ == name) {
      ::SetLastError(ERROR_ACCESS_DENIED);  // STATUS_DELETE_PENDING
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = OsDouble::CreateFileW(name, access, share, attributes, disposition, flags,
                                              template_file);
    if (path_ == name && (access & FILE_APPEND_DATA)) live = file;
    return file;
  }
  BOOL CloseHandle(HANDLE handle) override {
    const BOOL closed = OsDouble::CloseHandle(handle);
    if (handle == pending_) {
      pending_ = nullptr;
      ::DeleteFileW(path_.c_str());  // the last handle is gone: so is the file
    }
    return closed;
  }
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                    DWORD size) override {
    if (!OsDouble::GetFileInformationByHandleEx(file, info_class, info, size)) return FALSE;
    if (info_class == FileStandardInfo && file == pending_)
      static_cast<FILE_STANDARD_INFO*>(info)->DeletePending = TRUE;
    return TRUE;
  }
  ULONGLONG GetTickCount64() override { return now; }

  HANDLE live = nullptr;
  ULONGLONG now = 1000000;

 private:
  std::wstring path_;
  HANDLE pending_ = nullptr;
};

TEST_F(RotatingFileTest, ALiveFileDeletedOrRenamedIsFollowedByANewFileAtItsName) {
  struct Case {
    const char* label;
    DWORD rotate_bytes;
    std::function<void(LiveFileTakenAway&)> take_away;
    std::string left_aside;
  } cases[] = {
      {"deleted", 0, [](LiveFileTakenAway& os) { os.DeleteLiveFile(os.live); }, "<missing>"},
      {"deleted, rotating", 4096, [](LiveFileTakenAway& os) { os.DeleteLiveFile(os.live); },
       "<missing>"},
      {"renamed", 0,
       [this](LiveFileTakenAway& os) {
         ASSERT_TRUE(::MoveFileExW(path_.c_str(), Aside().c_str(), 0));
         os.now += 1000;
       },
       "before\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    heard.clear();
    LiveFileTakenAway os(path_);
    platform::ScopedWinApi scope(os);
    {
      TRotatingFile file(path_, c.rotate_bytes, 5, Hear);
      Write(file, "before\n");
      c.take_away(os);
      Write(file, "after 1\n");
      Write(file, "after 2\n");
      EXPECT_EQ(ReadBytes(path_), "after 1\nafter 2\n");
    }
    EXPECT_EQ(ReadBytes(Aside()), c.left_aside);
    EXPECT_EQ(ReadBytes(Old(1)), "<missing>");
    EXPECT_TRUE(heard.empty());
    TearDown();
  }
}

// A name with a second hard link may lead to a file the host must not write (made by whoever
// may write the output folder). It is refused like a symbolic link, at the start and whenever
// the host opens the name again.
class HardLinked : public RotatingFileTest {
 protected:
  void TearDown() override {
    RotatingFileTest::TearDown();
    ::DeleteFileW(victim_.c_str());
  }
  void MakeVictim() {
    Put(victim_, "not the host's\n");
    ASSERT_TRUE(::CreateHardLinkW(path_.c_str(), victim_.c_str(), nullptr)) << ::GetLastError();
  }
  const std::wstring victim_ = testing_support::UniqueTempPath(L"victim");
};

TEST_F(HardLinked, AtTheStartTheFileFailsTheStartWithACodeAndADebuggerLine) {
  MakeVictim();
  testing_support::OsDouble os;
  platform::ScopedWinApi scope(os);
  ExpectRefusedAtTheStart(path_, os, L" has more than one name (a hard link)");
  EXPECT_EQ(ReadBytes(victim_), "not the host's\n");
}

// The link appears while the host runs: at the name of a live file renamed away, or at the
// name a rotation is about to open again. Output goes on into the file the host had.
class LinkBeforeReopen : public LiveFileTakenAway {
 public:
  LinkBeforeReopen(std::wstring path, std::function<void()> link)
      : LiveFileTakenAway(path), path_(std::move(path)), link_(std::move(link)) {}
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override {
    if (path_ == name && (access & FILE_APPEND_DATA) && ++opens_ == 2) link_();
    return LiveFileTakenAway::CreateFileW(name, access, share, attributes, disposition, flags,
                                          template_file);
  }

 private:
  std::wstring path_;
  std::function<void()> link_;
  int opens_ = 0;
};

TEST_F(HardLinked, WhenTheNameIsOpenedAgainTheLinkIsRefusedAndOutputGoesOn) {
  const std::string block = std::string(1023, 'x') + "\n";
  struct Case {
    const char* label;
    DWORD rotate_bytes;
    bool rename_live_file;
    std::wstring holds_the_output;
  } cases[] = {
      {"after the live file was renamed", 0, true, Aside()},
      {"after a rotation", 1024, false, Old(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    heard.clear();
    LinkBeforeReopen os(path_, [this] { MakeVictim(); });
    platform::ScopedWinApi scope(os);
    {
      TRotatingFile file(path_, c.rotate_bytes, 5, Hear);
      if (c.rename_live_file) {
        ASSERT_TRUE(::MoveFileExW(path_.c_str(), Aside().c_str(), 0));
        os.now += 1000;
      }
      Write(file, block);
      Write(file, "more\n");
      EXPECT_EQ(ReadBytes(c.holds_the_output), block + "more\n");
    }
    EXPECT_EQ(ReadBytes(victim_), "not the host's\n");
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].Kind, TroubleKind::LinkRefused);
    EXPECT_EQ(heard[0].File, path_);
    EXPECT_EQ(heard[0].Error, static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
    TearDown();
  }
}

// Someone moves the file at Path aside and puts another file at its name.
void MoveAsideAndPutAnother(const std::wstring& path, const std::wstring& aside) {
  EXPECT_TRUE(::MoveFileExW(path.c_str(), aside.c_str(), 0)) << ::GetLastError();
  const HANDLE other = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(other, "put there\n", 10, &written, nullptr);
  ::CloseHandle(other);
}

// After the rotation has checked the numbered names, someone who may write the folder moves one
// of the checked files aside and puts another file at its name. The rotation deletes and moves
// the files it checked, never the one put there since: at worst it is refused.
class SwappedAfterTheCheck : public testing_support::OsDouble {
 public:
  SwappedAfterTheCheck(std::wstring name, std::wstring aside)
      : name_(std::move(name)), aside_(std::move(aside)) {}
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override {
    const HANDLE file = OsDouble::CreateFileW(name, access, share, attributes, disposition, flags,
                                              template_file);
    if (!swapped && name_ == name && (access & DELETE) && file != INVALID_HANDLE_VALUE) {
      swapped = true;
      MoveAsideAndPutAnother(name_, aside_);
    }
    return file;
  }
  // A system with POSIX deletes deletes through the handle alone; one without (Wine among
  // them) answers 87, and the host renames the file aside through the handle first.
  BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                  DWORD size) override {
    if (info_class != static_cast<FILE_INFO_BY_HANDLE_CLASS>(21))  // FileDispositionInfoEx
      return OsDouble::SetFileInformationByHandle(file, info_class, info, size);
    if (!posix_delete) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};  // what matters here: which file goes
    return OsDouble::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                sizeof disposition);
  }
  bool swapped = false;
  bool posix_delete = true;

 private:
  std::wstring name_, aside_;
};

TEST_F(RotatingFileTest, AFilePutAtACheckedNameIsNeitherDeletedNorMoved) {
  // Wine renames the file of a handle by the name it was opened with (it deletes by the file),
  // so the cases of a file that moves up, or that is renamed aside before its deletion where
  // the system has no POSIX deletes, show the mend on Windows only.
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
  struct Case {
    int swapped_number;  // 2: the oldest, deleted; 1: one that moves up
    bool posix_delete;
  } cases[] = {{2, true}, {2, false}, {1, true}};
  for (const auto& [swapped_number, posix_delete] : cases) {
    if ((swapped_number == 1 || !posix_delete) && wine) continue;
    SCOPED_TRACE("swapped: .log." + std::to_string(swapped_number) +
                 (posix_delete ? "" : ", renamed aside before its deletion"));
    heard.clear();
    Put(Old(1), "one\n");
    Put(Old(2), "two\n");
    SwappedAfterTheCheck os(Old(swapped_number), Aside());
    os.posix_delete = posix_delete;
    platform::ScopedWinApi scope(os);
    const std::string block = std::string(1023, 'x') + "\n";
    {
      TRotatingFile file(path_, 1024, 2, Hear);
      Write(file, block);
    }
    EXPECT_TRUE(os.swapped);
    EXPECT_EQ(ReadBytes(Old(swapped_number)), "put there\n");
    EXPECT_EQ(ReadBytes(path_), block) << "the rotation went on over the file put there";
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].Kind, TroubleKind::RotationRefused);
    TearDown();
  }
}

// The file at the name is another than the live file, which was moved aside and another put
// at its name: noticed at a look at the name, or as the rotation opens the name to move it.
// The double answers as ReFS may, one 64-bit index for every file, where the 128-bit identity
// tells them apart; or as Windows 7, which has no 128-bit identity but a 64-bit index that does.
class ReplacedAtTheName : public LiveFileTakenAway {
 public:
  // refs: the volume's files have 128-bit ids only (ReFS: the 64-bit index is 0); otherwise
  // the system is Windows 7, which has no FileIdInfo.
  ReplacedAtTheName(std::wstring path, std::wstring aside, bool refs)
      : LiveFileTakenAway(path), path_(std::move(path)), aside_(std::move(aside)), refs_(refs) {}
  void Replace() {
    MoveAsideAndPutAnother(path_, aside_);
  }
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share,
                     SECURITY_ATTRIBUTES* attributes, DWORD disposition, DWORD flags,
                     HANDLE template_file) override {
    if (replace_before_rotation && path_ == name && (access & DELETE)) {
      replace_before_rotation = false;
      Replace();
    }
    return LiveFileTakenAway::CreateFileW(name, access, share, attributes, disposition, flags,
                                          template_file);
  }
  BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) override {
    if (!LiveFileTakenAway::GetFileInformationByHandle(file, info)) return FALSE;
    if (refs_) info->nFileIndexHigh = info->nFileIndexLow = 0;
    return TRUE;
  }
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                    DWORD size) override {
    if (!refs_ && info_class == static_cast<FILE_INFO_BY_HANDLE_CLASS>(18)) {  // FileIdInfo
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return LiveFileTakenAway::GetFileInformationByHandleEx(file, info_class, info, size);
  }
  bool replace_before_rotation = false;

 private:
  std::wstring path_, aside_;
  bool refs_;
};

TEST_F(RotatingFileTest, AnotherFileAtTheNameIsToldApartByItsFullIdentity) {
  const std::string block = std::string(1023, 'x') + "\n";
  for (const bool refs : {true, false}) {
    // At a look at the name: the next block goes to the file now at the name.
    {
      SCOPED_TRACE(refs ? "ReFS, at a look at the name" : "Windows 7, at a look at the name");
      ReplacedAtTheName os(path_, Aside(), refs);
      platform::ScopedWinApi scope(os);
      {
        TRotatingFile file(path_, 0, 5, Hear);
        Write(file, "before\n");
        os.Replace();
        os.now += 1000;
        Write(file, "after\n");
      }
      EXPECT_EQ(ReadBytes(Aside()), "before\n");
      EXPECT_EQ(ReadBytes(path_), "put there\nafter\n");
      TearDown();
    }
    // As the rotation opens the name: the file put there is not moved, output stays in the live
    // file until the next look at the name follows it.
    {
      SCOPED_TRACE(refs ? "ReFS, at a rotation" : "Windows 7, at a rotation");
      ReplacedAtTheName os(path_, Aside(), refs);
      platform::ScopedWinApi scope(os);
      {
        TRotatingFile file(path_, 1024, 5, Hear);
        os.replace_before_rotation = true;
        Write(file, block);
        EXPECT_FALSE(os.replace_before_rotation) << "the rotation never opened the name";
      }
      EXPECT_EQ(ReadBytes(path_), "put there\n") << "the file put there was moved";
      EXPECT_EQ(ReadBytes(Old(1)), "<missing>");
      EXPECT_EQ(ReadBytes(Aside()), block);
      TearDown();
    }
  }
}

// Rotation by time, with the clock given to each write: a folder of its own per test, so that
// the rotated files can be listed.
class TimeRotation : public ::testing::Test {
 protected:
  void SetUp() override {
    heard.clear();
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
  }
  void TearDown() override {
    for (const auto& file : Files()) ::DeleteFileW((folder_ + L"\\" + file).c_str());
    ::RemoveDirectoryW(folder_.c_str());
  }
  // The folder's files, in name order.
  std::vector<std::wstring> Files() const { return testing_support::FilesIn(folder_); }
  std::string Read(const std::wstring& file) const { return ReadBytes(folder_ + L"\\" + file); }
  // 2026-12-15 at the local time given, Offset minutes ahead of UTC.
  static output::LocalTime At(int hour, int minute, int second = 0, int offset_minutes = 60,
                              int day = 15) {
    const int64_t local = output::FromCivil({2026, 12, day, hour, minute, second, 0});
    return {local - offset_minutes * output::kMinute, local};
  }
  static void Write(TRotatingFile& file, const std::string& text, const output::LocalTime& now) {
    file.Write(text.data(), text.size(), now);
  }
  static void Put(const std::wstring& path, const std::string& text) {
    TRotatingFile file(path, 0, 5);
    file.Write(text.data(), text.size());
  }

  const std::wstring folder_ = testing_support::UniqueTempPath(L"by-time");
  const std::wstring path_ = folder_ + L"\\myapp.log";
};

TEST_F(TimeRotation, EachPeriodWithOutputLeavesOneFileNamedAfterIt) {
  TRotatingFile file(path_, 0, 5, Hear, 60);
  EXPECT_EQ(file.WakeIn(At(18, 0)), INFINITE) << "nothing to rotate yet";
  Write(file, "a\n", At(18, 10));
  // The end of the period, or sooner the next quarter of an hour of the clock.
  EXPECT_EQ(file.WakeIn(At(18, 10)), 5u * 60 * 1000 + 1);
  EXPECT_EQ(file.WakeIn(At(18, 58)), 2u * 60 * 1000 + 1);
  Write(file, "b\n", At(18, 59, 59));
  file.Tick(At(19, 0, 1));  // the program is silent at the boundary
  EXPECT_EQ(file.WakeIn(At(19, 0, 1)), INFINITE) << "an empty file needs no wake-up";
  file.Tick(At(20, 0, 1));  // a period without output
  Write(file, "c\n", At(21, 30));
  Write(file, "d\n", At(22, 0));
  EXPECT_EQ(Files(), (std::vector<std::wstring>{L"myapp.2026-12-15T1800.log",
                                                L"myapp.2026-12-15T2100.log", L"myapp.log"}));
  EXPECT_EQ(Read(L"myapp.2026-12-15T1800.log"), "a\nb\n");
  EXPECT_EQ(Read(L"myapp.2026-12-15T2100.log"), "c\n");
  EXPECT_EQ(Read(L"myapp.log"), "d\n");
  EXPECT_TRUE(heard.empty());
}

TEST_F(TimeRotation, PiecesOfAFullPeriodSortInOrderAndKeepFilesCountsThemAll) {
  const std::string block = std::string(1023, 'x') + "\n";
  std::string all;
  {
    TRotatingFile file(path_, 1024, 5, Hear, 1440);
    for (const char mark : {'1', '2', '3'}) {
      const std::string piece = mark + block.substr(1);
      Write(file, piece, At(10, 0));
      all += piece;
    }
    Write(file, "tail\n", At(23, 59));
    all += "tail\n";
    Write(file, "next day\n", At(0, 0, 1, 60, 16));
    all += "next day\n";
  }
  EXPECT_EQ(Files(), (std::vector<std::wstring>{
                         L"myapp.2026-12-15.001.log", L"myapp.2026-12-15.002.log",
                         L"myapp.2026-12-15.003.log", L"myapp.2026-12-15.004.log", L"myapp.log"}));
  std::string in_order;
  for (const auto& name : Files()) in_order += Read(name);
  EXPECT_EQ(in_order, all) << "the names in order, then the current file, give every line once";

  // Two kept: the oldest go, whatever rotated them; a numbered file of size rotation stays.
  TearDown();
  SetUp();
  Put(path_ + L".1", "not ours\n");
  TRotatingFile file(path_, 0, 2, Hear, 60);
  for (int hour = 10; hour <= 14; ++hour) Write(file, std::to_string(hour) + "\n", At(hour, 5));
  EXPECT_EQ(Files(), (std::vector<std::wstring>{L"myapp.2026-12-15T1200.log",
                                                L"myapp.2026-12-15T1300.log", L"myapp.log",
                                                L"myapp.log.1"}));
  EXPECT_EQ(Read(L"myapp.log"), "14\n");
}

// A daylight-saving change neither loses nor doubles a file: the repeated hour goes on in the
// period in force when the clock went back until the clock passes its end again; the hour
// skipped has no period.
TEST_F(TimeRotation, ADaylightSavingChangeNeitherLosesNorDoublesAFile) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, output::LocalTime>> writes;
    std::vector<std::wstring> files;
    std::vector<std::string> contents;
  } cases[] = {
      // Half-hour periods: the clock goes back from 02:45 to 02:10, out of the 02:30 period.
      {"back from +02:00 to +01:00 at 03:00",
       {{"a\n", At(2, 45, 0, 120)}, {"b\n", At(2, 10, 0, 60)}, {"c\n", At(2, 40, 0, 60)},
        {"d\n", At(3, 5, 0, 60)}},
       {L"myapp.2026-12-15T0230.log", L"myapp.log"},
       {"a\nb\nc\n", "d\n"}},
      {"forward from +01:00 to +02:00 at 02:00",
       {{"a\n", At(1, 40, 0, 60)}, {"b\n", At(3, 10, 0, 120)}},
       {L"myapp.2026-12-15T0130.log", L"myapp.log"},
       {"a\n", "b\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      TRotatingFile file(path_, 0, 5, Hear, 30);
      for (const auto& [text, time] : c.writes) Write(file, text, time);
    }
    EXPECT_EQ(Files(), c.files);
    for (size_t i = 0; i < c.files.size() && i < c.contents.size(); ++i)
      EXPECT_EQ(Read(c.files[i]), c.contents[i]);
    TearDown();
    SetUp();
  }
}

// A reader holding the file without delete sharing: the rotation waits, the output stays in the
// file, and a later try (not before a second has passed) names it after its first period.
class HeldWithClock : public HeldCurrentFile {
 public:
  using HeldCurrentFile::HeldCurrentFile;
  ULONGLONG GetTickCount64() override { return tick; }
  ULONGLONG tick = 5000000;
};

TEST_F(TimeRotation, AHeldFileWaitsAndIsRotatedUnderItsOwnPeriodLater) {
  HeldWithClock os(path_);
  platform::ScopedWinApi scope(os);
  TRotatingFile file(path_, 0, 5, Hear, 60);
  Write(file, "a\n", At(18, 10));
  Write(file, "b\n", At(19, 1));
  EXPECT_EQ(os.refused, 1);
  EXPECT_EQ(file.WakeIn(At(19, 1)), 1000u) << "tried again while a rotation is due";
  os.held = false;
  Write(file, "c\n", At(19, 2));
  EXPECT_EQ(os.refused, 1) << "tried again within the second";
  os.tick += 1000;
  Write(file, "d\n", At(19, 3));
  EXPECT_EQ(Files(), (std::vector<std::wstring>{L"myapp.2026-12-15T1800.log", L"myapp.log"}));
  EXPECT_EQ(Read(L"myapp.2026-12-15T1800.log"), "a\nb\nc\n");
  EXPECT_EQ(Read(L"myapp.log"), "d\n");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].Kind, TroubleKind::RotationRefused);
}

// The rotated files cannot be listed, as in a folder the account may write but not list.
class UnlistedFolder : public testing_support::OsDouble {
 public:
  explicit UnlistedFolder(DWORD error) : error_(error) {}
  HANDLE FindFirstFileExW(const wchar_t*, FINDEX_INFO_LEVELS, void*, FINDEX_SEARCH_OPS, void*,
                          DWORD) override {
    ::SetLastError(error_);
    return INVALID_HANDLE_VALUE;
  }

 private:
  DWORD error_;
};

// Only "nothing there" means no rotated files; any other refusal leaves OutputKeepFiles unapplied
// and is told at each rotation, which goes on all the same.
TEST_F(TimeRotation, ARefusedListingIsReportedAndTheRotationGoesOn) {
  const struct {
    DWORD error;
    size_t reports;
  } cases[] = {{ERROR_ACCESS_DENIED, 2}, {ERROR_FILE_NOT_FOUND, 0}, {ERROR_PATH_NOT_FOUND, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    heard.clear();
    Put(folder_ + L"\\myapp.2026-12-15T1000.log", "old\n");
    {
      UnlistedFolder os(c.error);
      platform::ScopedWinApi scope(os);
      TRotatingFile file(path_, 0, 1, Hear, 60);
      Write(file, "a\n", At(18, 10));
      Write(file, "b\n", At(19, 5));
      Write(file, "c\n", At(20, 5));
    }
    EXPECT_EQ(Files(), (std::vector<std::wstring>{
                           L"myapp.2026-12-15T1000.log", L"myapp.2026-12-15T1800.log",
                           L"myapp.2026-12-15T1900.log", L"myapp.log"}));
    EXPECT_EQ(Read(L"myapp.log"), "c\n");
    ASSERT_EQ(heard.size(), c.reports);
    for (const Trouble& trouble : heard) {
      EXPECT_EQ(trouble.Kind, TroubleKind::OldFilesUnlisted);
      EXPECT_EQ(trouble.File, path_);
      EXPECT_EQ(trouble.Error, c.error);
    }
    TearDown();
    SetUp();
  }
}

// Output left by an earlier run belongs to the period of its last write.
TEST_F(TimeRotation, AFileFromAnEarlierPeriodIsMovedAsideAtTheFirstWrite) {
  Put(path_, "earlier\n");
  FILETIME now = {};
  ::GetSystemTimeAsFileTime(&now);
  const int64_t utc =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  const output::LocalTime tomorrow = output::TLocalClock::At(utc + output::kDay);
  TRotatingFile file(path_, 0, 5, Hear, 60);
  Write(file, "now\n", tomorrow);
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Read(files[0]), "earlier\n");
  EXPECT_EQ(files[1], L"myapp.log");
  EXPECT_EQ(Read(L"myapp.log"), "now\n");
}

class DiskFull : public testing_support::OsDouble {
 public:
  BOOL WriteFile(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) override {
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
};

// A refused write loses the block and says so, however the sink behaves.
TEST_F(RotatingFileTest, ARefusedWriteIsReportedWithTheBytesLost) {
  for (const auto sink : {Hear, HearAndThrow}) {
    heard.clear();
    DiskFull os;
    platform::ScopedWinApi scope(os);
    TRotatingFile file(path_, 0, 5, sink);
    try {
      Write(file, "lost line\n");
      FAIL() << "written";
    } catch (const platform::EOSError& error) {
      EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(ERROR_DISK_FULL));
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].Kind, TroubleKind::WriteRefused);
    EXPECT_EQ(heard[0].File, path_);
    EXPECT_EQ(heard[0].Error, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(heard[0].BytesDropped, 10u);
  }
}

}  // namespace
