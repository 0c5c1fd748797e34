#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "output/local_clock.h"
#include "output/rotation_period.h"
#include "output/output_capture.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

using output::CaptureSettings;
using output::TOutputCapture;

std::string ReadBytes(const std::wstring& path) {
  return testing_support::ReadFileBytes(path).value_or("<missing>");
}

void WriteTo(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  ASSERT_EQ(written, text.size());
}

// The capture as the host uses it, with this test in the program's place: it writes through
// the program's ends, then lets them go (or keeps one, as a grandchild may).
class OutputCaptureTest : public ::testing::Test {
 protected:
  static output::TOutputReader::TFailureEvent NoFailure() {
    return [](std::exception_ptr) { ADD_FAILURE() << "the reader could not go on"; };
  }
  void TearDown() override {
    ::DeleteFileW(out_.c_str());
    ::DeleteFileW(err_.c_str());
  }
  const std::wstring out_ = testing_support::UniqueTempPath(L"capture-out");
  const std::wstring err_ = testing_support::UniqueTempPath(L"capture-err");
};

TEST_F(OutputCaptureTest, EachStreamReachesItsFileOnceTheWriteEndsClose) {
  TOutputCapture capture(CaptureSettings{out_, err_, 0, 5}, NoFailure());
  ASSERT_NE(capture.StdOutput(), capture.StdError());
  // Both ends are duplicated, as the program's copies would be, then the host's are closed.
  HANDLE out = nullptr, err = nullptr;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), capture.StdOutput(), ::GetCurrentProcess(),
                                &out, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), capture.StdError(), ::GetCurrentProcess(),
                                &err, 0, FALSE, DUPLICATE_SAME_ACCESS));
  capture.CloseChildEnds();
  const std::string big(300 * 1024, 'o');  // more than the pipe holds: the reader must keep up
  WriteTo(out, big);
  WriteTo(err, "err 1\n");
  ::CloseHandle(out);
  ::CloseHandle(err);
  EXPECT_TRUE(capture.Drain(5000));
  EXPECT_TRUE(ReadBytes(out_) == big);
  EXPECT_EQ(ReadBytes(err_), "err 1\n");
}

// Windows 7 has no 128-bit file identity: the 64-bit one decides there.
class NoFileIdInfo : public testing_support::OsDouble {
 public:
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info,
                                    DWORD size) override {
    if (info_class == static_cast<FILE_INFO_BY_HANDLE_CLASS>(18)) {  // FileIdInfo
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return OsDouble::GetFileInformationByHandleEx(file, info_class, info, size);
  }
};

// ErrorFile spelt otherwise than OutputFile but leading to the same file: one stream, so the
// file keeps the order in which the program wrote to its two handles.
TEST_F(OutputCaptureTest, TwoSpellingsOfOneFileShareOneStream) {
  for (const bool with_file_id : {true, false}) {
    SCOPED_TRACE(with_file_id ? "128-bit identity" : "64-bit identity");
    testing_support::OsDouble real;
    NoFileIdInfo old_system;
    platform::ScopedWinApi scope(with_file_id ? static_cast<testing_support::OsDouble&>(real)
                                              : old_system);
    {
      TOutputCapture apart(CaptureSettings{out_, err_, 0, 5}, NoFailure());
      EXPECT_NE(apart.StdOutput(), apart.StdError()) << "two files taken for one";
    }
    const size_t slash = out_.find_last_of(L'\\');
    std::wstring forward_slashes = out_;
    for (wchar_t& c : forward_slashes)
      if (c == L'\\') c = L'/';
    const std::wstring spellings[] = {
        out_.substr(0, slash) + L"\\.\\" + out_.substr(slash + 1),  // a "." step
        forward_slashes,
    };
    for (const std::wstring& errors : spellings) {
      SCOPED_TRACE(testing::PrintToString(errors));
      {
        TOutputCapture capture(CaptureSettings{out_, errors, 0, 5}, NoFailure());
        EXPECT_EQ(capture.StdOutput(), capture.StdError()) << "two streams into one file";
        HANDLE out = nullptr, err = nullptr;
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), capture.StdOutput(),
                                      ::GetCurrentProcess(), &out, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS));
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), capture.StdError(),
                                      ::GetCurrentProcess(), &err, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS));
        capture.CloseChildEnds();
        WriteTo(out, "out 1\n");
        WriteTo(err, "err 1\n");
        WriteTo(out, "out 2\n");
        ::CloseHandle(out);
        ::CloseHandle(err);
        EXPECT_TRUE(capture.Drain(5000));
      }
      EXPECT_EQ(ReadBytes(out_), "out 1\nerr 1\nout 2\n");
      ::DeleteFileW(out_.c_str());
    }
  }
}

// A file system that gives no identity (zeros in both, as some network file systems answer):
// two names of different files stay two streams, as two different names always were.
TEST_F(OutputCaptureTest, WithoutFileIdentitiesTwoNamesStayTwoStreams) {
  class NoIdentities : public testing_support::OsDouble {
   public:
    BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                      void* info, DWORD size) override {
      const BOOL done = OsDouble::GetFileInformationByHandleEx(file, info_class, info, size);
      if (done && info_class == static_cast<FILE_INFO_BY_HANDLE_CLASS>(18))  // FileIdInfo
        std::memset(static_cast<BYTE*>(info) + sizeof(ULONGLONG), 0, 16);
      return done;
    }
    BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) override {
      const BOOL done = OsDouble::GetFileInformationByHandle(file, info);
      if (done) info->nFileIndexHigh = info->nFileIndexLow = 0;
      return done;
    }
  } os;
  platform::ScopedWinApi scope(os);
  TOutputCapture capture(CaptureSettings{out_, err_, 0, 5}, NoFailure());
  EXPECT_NE(capture.StdOutput(), capture.StdError()) << "two files taken for one";
}

// Two streams flooded at once, each with many more blocks than the reader carries without a
// wait: every line arrives once, in order, in its own file.
TEST_F(OutputCaptureTest, TwoFloodsArriveWholeAndInOrder) {
  TOutputCapture capture(CaptureSettings{out_, err_, 0, 5}, NoFailure());
  HANDLE ends[2] = {};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(),
                                  i == 0 ? capture.StdOutput() : capture.StdError(),
                                  ::GetCurrentProcess(), &ends[i], 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
  capture.CloseChildEnds();
  auto numbered = [](char stream) {
    std::string text;
    for (int n = 0; n < 400000; ++n) text += stream + std::to_string(1000000 + n) + "\n";
    return text;  // 3.6 MiB
  };
  const std::string expected[2] = {numbered('o'), numbered('e')};
  std::thread writers[2];
  for (int i = 0; i < 2; ++i)
    writers[i] = std::thread([&, i] {
      for (size_t at = 0; at < expected[i].size(); at += 65536)
        WriteTo(ends[i], expected[i].substr(at, 65536));
      ::CloseHandle(ends[i]);
    });
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(capture.Drain(10000));
  EXPECT_TRUE(ReadBytes(out_) == expected[0]);
  EXPECT_TRUE(ReadBytes(err_) == expected[1]);
}

TEST_F(OutputCaptureTest, AWriteEndHeldOpenKeepsTheDrainNoLongerThanItsBound) {
  TOutputCapture capture(CaptureSettings{out_, L"", 0, 5}, NoFailure());
  EXPECT_EQ(capture.StdOutput(), capture.StdError()) << "one stream without ErrorFile";
  HANDLE held = nullptr;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), capture.StdOutput(), ::GetCurrentProcess(),
                                &held, 0, FALSE, DUPLICATE_SAME_ACCESS));
  capture.CloseChildEnds();
  WriteTo(held, "before the end\n");
  const ULONGLONG began = ::GetTickCount64();
  EXPECT_FALSE(capture.Drain(300));
  EXPECT_LT(::GetTickCount64() - began, 3000u) << "the drain waited for the held end";
  EXPECT_EQ(ReadBytes(out_), "before the end\n");
  ::CloseHandle(held);
}

// A start too short to tell its encoding is held back by the stamper; a drain that runs out
// (a grandchild holding a write end) must still let it reach the file.
TEST_F(OutputCaptureTest, WhatTheStamperHeldBackReachesTheFileWhenTheDrainRunsOut) {
  CaptureSettings settings{out_, L"", 0, 5};
  settings.Timestamps = true;
  HANDLE held = nullptr;
  {
    TOutputCapture capture(settings, NoFailure());
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), capture.StdOutput(),
                                  ::GetCurrentProcess(), &held, 0, FALSE, DUPLICATE_SAME_ACCESS));
    capture.CloseChildEnds();
    WriteTo(held, ".");  // one byte: it may still begin UTF-16
    EXPECT_FALSE(capture.Drain(300));
  }
  ::CloseHandle(held);
  const std::string file = ReadBytes(out_);
  EXPECT_EQ(file.size(), 31u) << file;  // the time, a space and the byte
  EXPECT_EQ(file.substr(file.size() > 2 ? file.size() - 2 : 0), " .");
}

// The clock of the output side in the test's hands, in a zone at UTC; the reader's waits
// are recorded.
class SetClock : public testing_support::OsDouble {
 public:
  void GetSystemTimeAsFileTime(FILETIME* now) override {
    ++clock_reads;
    const uint64_t value = static_cast<uint64_t>(utc.load());
    now->dwLowDateTime = static_cast<DWORD>(value);
    now->dwHighDateTime = static_cast<DWORD>(value >> 32);
  }
  BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION*, const SYSTEMTIME* universal,
                                       SYSTEMTIME* local) override {
    *local = *universal;
    return TRUE;
  }
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                               DWORD milliseconds) override {
    {
      std::lock_guard lock(mutex);
      timeouts.push_back(milliseconds);
    }
    return OsDouble::WaitForMultipleObjects(count, handles, wait_all, milliseconds);
  }
  std::atomic<int64_t> utc{output::FromCivil({2026, 12, 15, 18, 59, 59, 800})};
  std::atomic<int> clock_reads{0};
  std::mutex mutex;
  std::vector<DWORD> timeouts;
};

// Polls for up to five seconds.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 100; ++i) {
    if (condition()) return true;
    ::Sleep(50);
  }
  return condition();
}

TEST_F(OutputCaptureTest, ASilentProgramsFileIsRotatedAtThePeriodsEnd) {
  SetClock os;
  platform::ScopedWinApi scope(os);
  CaptureSettings settings{out_, L"", 0, 5};
  settings.Timestamps = true;
  settings.RotateMinutes = 60;
  const output::OutputName name = output::SplitOutputName(out_);
  const std::wstring rotated =
      name.Folder + output::RotatedFileName(
                        name, output::FromCivil({2026, 12, 15, 18, 0, 0, 0}), 60, 0);
  {
    TOutputCapture capture(settings, NoFailure());
    HANDLE end = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), capture.StdOutput(),
                                  ::GetCurrentProcess(), &end, 0, FALSE, DUPLICATE_SAME_ACCESS));
    capture.CloseChildEnds();
    WriteTo(end, "hello\n");
    EXPECT_TRUE(Eventually([&] { return ReadBytes(out_).find("hello") != std::string::npos; }));
    os.utc += output::kSecond;  // 19:00:00.800, and nothing more is written
    EXPECT_TRUE(Eventually([&] { return ReadBytes(rotated) != "<missing>"; }))
        << "no rotation while the program was silent";
    ::CloseHandle(end);
    EXPECT_TRUE(capture.Drain(5000));
  }
  EXPECT_EQ(ReadBytes(rotated), "2026-12-15T18:59:59.800+00:00 hello\n");
  EXPECT_EQ(ReadBytes(out_), "");
  ::DeleteFileW(rotated.c_str());
}

// Without the new values the reader neither reads the clock nor wakes up on its own.
TEST_F(OutputCaptureTest, WithoutTimesOrRotationByTimeTheReaderOnlyWaitsForOutput) {
  SetClock os;
  platform::ScopedWinApi scope(os);
  {
    TOutputCapture capture(CaptureSettings{out_, err_, 1024, 5}, NoFailure());
    HANDLE end = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), capture.StdOutput(),
                                  ::GetCurrentProcess(), &end, 0, FALSE, DUPLICATE_SAME_ACCESS));
    capture.CloseChildEnds();
    WriteTo(end, "line\n");
    ::CloseHandle(end);
    EXPECT_TRUE(capture.Drain(5000));
  }
  EXPECT_EQ(ReadBytes(out_), "line\n");
  EXPECT_EQ(os.clock_reads, 0);
  std::lock_guard lock(os.mutex);
  ASSERT_FALSE(os.timeouts.empty());
  for (const DWORD timeout : os.timeouts) EXPECT_EQ(timeout, INFINITE);
}

}  // namespace
