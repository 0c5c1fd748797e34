// Test children for the supervision tests: started, awaited until alive, and never left
// running after the test.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testing/child_script.h"

namespace supervise_test {

class TestChild {
 public:
  enum class Await { Ready, Nothing };

  // Starts testchild.exe with these options and waits until its windows exist. A child that
  // ends at once cannot be awaited: its ready event goes with it.
  explicit TestChild(const std::wstring& options, Await await = Await::Ready) {
    if (await == Await::Nothing) {
      child_ = testing_support::StartTestChild(options);
      return;
    }
    const std::wstring ready = testing_support::UniqueName(L"ready");
    child_ = testing_support::StartTestChild(options + L" --ready " + ready);
    EXPECT_TRUE(testing_support::WaitForNamedEvent(ready, 10000)) << "test child not ready";
  }
  ~TestChild() {
    if (!child_.process) return;
    // Real calls, not the platform layer: a test's double must not keep a child alive.
    ::TerminateProcess(child_.process.Get(), 1);
    ::WaitForSingleObject(child_.process.Get(), 5000);
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  HANDLE Handle() const { return child_.process.Get(); }
  DWORD Id() const { return child_.id; }
  bool Running() const { return ::WaitForSingleObject(Handle(), 0) == WAIT_TIMEOUT; }
  bool EndsWithin(DWORD milliseconds) const {
    return ::WaitForSingleObject(Handle(), milliseconds) == WAIT_OBJECT_0;
  }

 private:
  testing_support::Child child_;
};

// Milliseconds since construction.
class Stopwatch {
 public:
  ULONGLONG Elapsed() const { return ::GetTickCount64() - start_; }

 private:
  ULONGLONG start_ = ::GetTickCount64();
};

// Polls until the condition holds or the time is up; the condition's last answer.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD milliseconds = 5000) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  while (!condition()) {
    if (::GetTickCount64() >= deadline) return condition();
    ::Sleep(10);
  }
  return true;
}

}  // namespace supervise_test
