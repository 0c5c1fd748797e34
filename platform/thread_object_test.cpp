/*
 * Checks the life of a thread object from creation to destruction, mostly on real system threads.
 * A small derived class runs one of three bodies and reports into counters owned by the test, so
 * they can still be read after the object is gone. Where the timing or failure of the start
 * matters, a double is put in place of the system calls first, and the object is created inside
 * that scope.
 */
#include "platform/thread_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/os_error.h"
#include "testing/os_double.h"
#include "testing/status_recorder.h"

namespace {

using platform::TThread;

// Declared before the thread in each test, since the destructor still counts. Atomic because the
// body counts on its own thread while the test reads.
struct Counters {
  std::atomic<int> executed{0};
  std::atomic<int> terminated_set{0};
  std::atomic<int> destroyed{0};
};

// Runs until asked to stop, then leaves with a chosen return value or error.
class TTestThread : public TThread {
 public:
  enum class Body { WaitForTerminate, Return, Throw };
  TTestThread(CreateKey, Counters& counters, Body body, DWORD return_value = 0)
      : counters_(counters), body_(body), return_value_(return_value) {}
  ~TTestThread() override {
    // Joining here, not in the base, keeps the members alive while the body uses them and lets
    // TerminatedSet still reach this class's override.
    StopAndWait();
    ++counters_.destroyed;
  }

 protected:
  void TerminatedSet() override { ++counters_.terminated_set; }
  void Execute() override {
    ++counters_.executed;
    // Set before the throw, so a body that fails after being given 5 still ends with exit code 5.
    ReturnValue = return_value_;
    if (body_ == Body::Throw) throw std::logic_error("body failed");
    while (body_ == Body::WaitForTerminate && !Terminated()) Sleep(1);
  }

 private:
  Counters& counters_;
  Body body_;
  DWORD return_value_;
};

TEST(ThreadObject, RunsAtOnceAndWaitForGivesTheReturnValue) {
  Counters counters;
  auto thread = TThread::Create<TTestThread>(counters, TTestThread::Body::Return, 42u);
  EXPECT_NE(thread->ThreadID(), 0u);
  EXPECT_EQ(thread->WaitFor(), 42u);
  EXPECT_EQ(counters.executed, 1);
  EXPECT_FALSE(thread->FatalException());
}

TEST(ThreadObject, ErrorEscapingTheBodyIsKeptAndTheThreadEnds) {
  Counters counters;
  auto thread = TThread::Create<TTestThread>(counters, TTestThread::Body::Throw, 5u);
  EXPECT_EQ(thread->WaitFor(), 5u);
  ASSERT_TRUE(thread->FatalException());
  EXPECT_THROW(std::rethrow_exception(thread->FatalException()), std::logic_error);
}

TEST(ThreadObject, DestructionTerminatesAndWaitsForARunningThread) {
  Counters counters;
  auto thread = TThread::Create<TTestThread>(counters, TTestThread::Body::WaitForTerminate);
  while (counters.executed == 0) Sleep(1);
  // The loop above has seen the body enter, so this stops a running thread rather than one that
  // skips Execute.
  thread.reset();  // would hang if the body were not asked to stop
  EXPECT_EQ(counters.terminated_set, 1);
  EXPECT_EQ(counters.destroyed, 1);
}

TEST(ThreadObject, TerminateSetsTheFlagAndCallsTheHookEveryTime) {
  Counters counters;
  auto thread = TThread::Create<TTestThread>(counters, TTestThread::Body::WaitForTerminate);
  thread->Terminate();
  thread->Terminate();
  EXPECT_TRUE(thread->Terminated());
  thread->WaitFor();
  EXPECT_EQ(counters.terminated_set, 2);
  thread.reset();  // finished already: no further Terminate
  EXPECT_EQ(counters.terminated_set, 2);
}

// Creates every thread suspended, so that a test can act before the thread begins.
class SuspendedThreads : public testing_support::OsDouble {
 public:
  // Only the suspend flag is added; the thread is real, so a test must resume it or waiting for it
  // never ends.
  HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                      void* parameter, DWORD flags, DWORD* id) override {
    created = RealWinApi::CreateThread(attributes, stack, start, parameter,
                                       flags | CREATE_SUSPENDED, id);
    return created;
  }
  // A borrowed copy: the thread object owns the handle and closes it.
  HANDLE created = nullptr;
};

TEST(ThreadObject, TerminatedBeforeTheThreadBeginsSkipsTheBody) {
  SuspendedThreads os;
  platform::ScopedWinApi scope(os);
  Counters counters;
  auto thread = TThread::Create<TTestThread>(counters, TTestThread::Body::WaitForTerminate, 3u);
  thread->Terminate();
  ::ResumeThread(os.created);
  EXPECT_EQ(thread->WaitFor(), 0u) << "ReturnValue keeps its initial 0";
  EXPECT_EQ(counters.executed, 0);
}

TEST(ThreadObject, RefusedCreationIsNotAnOSErrorAndDestroysWhatWasBuilt) {
  testing_support::RefusedThreads os;
  platform::ScopedWinApi scope(os);
  Counters counters;
  try {
    TThread::Create<TTestThread>(counters, TTestThread::Body::Return);
    FAIL() << "no error";
  } catch (const platform::EOSError&) {
    FAIL() << "must not be an EOSError";
  } catch (const platform::EThreadCreation&) {
  }
  // Start throws inside Create, whose unique_ptr then destroys the object; with no handle stored,
  // StopAndWait returns before Terminate.
  EXPECT_EQ(counters.destroyed, 1);
  EXPECT_EQ(counters.executed, 0);
  EXPECT_EQ(counters.terminated_set, 0) << "a thread that never started is not terminated";
}

}  // namespace
