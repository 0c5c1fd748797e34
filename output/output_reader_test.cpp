#include <gtest/gtest.h>

#include <string>

#include "output/output_capture.h"
#include "testing/child_script.h"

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

}  // namespace
