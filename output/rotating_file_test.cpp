#include "output/rotating_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os_error.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

using output::TRotatingFile;

std::string ReadBytes(const std::wstring& path) {
  return testing_support::ReadFileBytes(path).value_or("<missing>");
}

// The file and its numbered old ones, removed afterwards.
class RotatingFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::DeleteFileW(path_.c_str());
    for (int n = 1; n <= 10; ++n) ::DeleteFileW(Old(n).c_str());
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
    return RealWinApi::CreateFileW(name, access, share, attributes, disposition, flags,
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

}  // namespace
