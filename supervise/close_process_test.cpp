#include "supervise/close_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "supervise/test_child.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

// --- Allocation failure on demand ----------------------------------------------------------
// Global operator new of this test program, so that the window list can be made to fail to
// grow: armed on the test's own thread only, it lets a number of allocations pass, then throws.
namespace {
thread_local int allocations_left = -1;  // -1: never fail
thread_local int allocations = 0;
thread_local int releases = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  // The process heap rather than malloc: the compiler pairs malloc with free and would take the
  // replaced delete below for a mismatch.
  void* memory = ::HeapAlloc(::GetProcessHeap(), 0, size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  ++allocations;
  return memory;
}
void operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  ++releases;
  ::HeapFree(::GetProcessHeap(), 0, memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

namespace {

using supervise::CloseProcess;
using supervise_test::Stopwatch;
using supervise_test::TestChild;
using supervise_test::WaitUntil;

class AllocationLimit {
 public:
  explicit AllocationLimit(int passing) { allocations_left = passing; }
  ~AllocationLimit() { allocations_left = -1; }
};

// Real Windows, recording what the close does to the process and its windows, with switches
// for the failures that a real process cannot produce on demand.
class CloseOs : public testing_support::OsDouble {
 public:
  struct Post {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    BOOL delivered;
  };

  bool fail_enum_windows = false;
  bool fail_terminate = false;
  bool hide_process_id = false;  // GetProcessId fails
  // A window that EnumWindows reports first and that is claimed by this process id, though
  // no such window exists: one destroyed between the collection and the posts.
  DWORD vanished_window_owner = 0;
  static inline const HWND kVanishedWindow = reinterpret_cast<HWND>(0x7ffe0000);

  int enumerations = 0;
  int enumerations_returned = 0;  // not unwound by an exception from the callback
  int terminations = 0;
  int process_waits = 0;
  std::vector<Post> posts;

  BOOL EnumWindows(WNDENUMPROC callback, LPARAM value) override {
    ++enumerations;
    if (fail_enum_windows) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (vanished_window_owner != 0 && !callback(kVanishedWindow, value)) return FALSE;
    const BOOL result = OsDouble::EnumWindows(callback, value);
    ++enumerations_returned;
    return result;
  }
  DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) override {
    if (window == kVanishedWindow && vanished_window_owner != 0) {
      *process_id = vanished_window_owner;
      return 1;
    }
    return OsDouble::GetWindowThreadProcessId(window, process_id);
  }
  DWORD GetProcessId(HANDLE process) override {
    if (hide_process_id) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    return OsDouble::GetProcessId(process);
  }
  BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    const BOOL delivered = OsDouble::PostMessageW(window, message, wparam, lparam);
    posts.push_back({window, message, wparam, lparam, delivered});
    return delivered;
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    ++process_waits;
    return OsDouble::WaitForSingleObject(handle, milliseconds);
  }
  BOOL TerminateProcess(HANDLE process, UINT code) override {
    ++terminations;
    if (fail_terminate) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return OsDouble::TerminateProcess(process, code);
  }
};

class CloseProcessTest : public testing::Test {
 protected:
  // The lines of a child's message log that name one of its own windows ("close 0"), without
  // those for windows the system made for it ("close other").
  static std::vector<std::wstring> OwnWindowLines(const std::wstring& log) {
    std::vector<std::wstring> lines = testing_support::ReadLines(log);
    std::erase_if(lines, [](const std::wstring& line) {
      return line.empty() || !std::iswdigit(line.back());
    });
    return lines;
  }
  static bool AnyLineStartsWith(const std::vector<std::wstring>& lines,
                                const std::wstring& prefix) {
    return std::ranges::any_of(lines, [&](const auto& line) { return line.starts_with(prefix); });
  }
  static DWORD ExitCodeAfterEnd(const TestChild& child) {
    EXPECT_TRUE(child.EndsWithin(5000)) << "still running";
    return testing_support::ExitCodeOf(child.Handle());
  }

  CloseOs os_;
  platform::ScopedWinApi scope_{os_};
  const std::wstring log_ = testing_support::UniqueTempPath(L"close-log");
};

// --- The escalation against real programs -------------------------------------------------

struct EscalationCase {
  const char* name;
  const wchar_t* options;
  DWORD timeout;
  ULONGLONG min_ms, max_ms;  // how long the call may take
  DWORD exit_code;           // 7 is the child's own; 0 means it was terminated
  bool quit_posted;
};

void PrintTo(const EscalationCase& param, std::ostream* out) { *out << param.name; }

class CloseProcessEscalation : public CloseProcessTest,
                               public testing::WithParamInterface<EscalationCase> {};

TEST_P(CloseProcessEscalation, EndsTheProgramAtTheRightStep) {
  const EscalationCase& param = GetParam();
  TestChild child(std::wstring(param.options) + L" --log \"" + log_ + L"\"");
  Stopwatch stopwatch;
  EXPECT_TRUE(CloseProcess(child.Handle(), param.timeout, true));
  const ULONGLONG elapsed = stopwatch.Elapsed();
  EXPECT_GE(elapsed, param.min_ms);
  EXPECT_LE(elapsed, param.max_ms);
  EXPECT_EQ(ExitCodeAfterEnd(child), param.exit_code);
  EXPECT_EQ(os_.terminations, param.exit_code == 0 ? 1 : 0);

  // All lines: the program may leave on a WM_QUIT for a window that the system made for it.
  const auto lines = testing_support::ReadLines(log_);
  const bool has_windows = std::wstring(param.options).find(L"--windows") != std::wstring::npos;
  if (has_windows) {
    EXPECT_TRUE(AnyLineStartsWith(lines, L"close 0"));
  }
  EXPECT_EQ(AnyLineStartsWith(lines, L"quit "), param.quit_posted);
  const bool quit_sent =
      std::ranges::any_of(os_.posts, [](const auto& post) { return post.message == WM_QUIT; });
  EXPECT_EQ(quit_sent, param.quit_posted);
  if (!has_windows) {
    EXPECT_TRUE(os_.posts.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseProcessEscalation,
    testing::Values(
        // Ends within the first wait, long before its time is up.
        EscalationCase{"LeavesOnClose", L"--windows 1 --on-close exit --on-quit ignore", 3000, 0,
                       2500, 7, false},
        // Sits out the first wait, then leaves on WM_QUIT within the second.
        EscalationCase{"LeavesOnQuit", L"--windows 1 --on-close ignore --on-quit exit", 1000, 900,
                       1900, 7, true},
        // Both waits in full, then terminated with exit code 0.
        EscalationCase{"IgnoresEverything", L"--windows 1 --on-close ignore --on-quit ignore", 500,
                       900, 3000, 0, true},
        EscalationCase{"HasNoWindows", L"", 300, 550, 2500, 0, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(CloseProcessTest, WithoutForceASurvivorKeepsRunning) {
  TestChild child(L"--windows 1 --on-close ignore --on-quit ignore");
  Stopwatch stopwatch;
  EXPECT_FALSE(CloseProcess(child.Handle(), 300, false));
  EXPECT_GE(stopwatch.Elapsed(), 550u);
  EXPECT_EQ(os_.terminations, 0);
  EXPECT_TRUE(child.Running());
}

// Both waits are mere checks: every message goes out at once, then the force decides.
class CloseProcessZeroTimeout : public CloseProcessTest,
                                public testing::WithParamInterface<bool> {};

TEST_P(CloseProcessZeroTimeout, PostsEverythingWithoutWaiting) {
  const bool force = GetParam();
  TestChild child(L"--windows 1 --on-close ignore --on-quit ignore --log \"" + log_ + L"\"");
  Stopwatch stopwatch;
  EXPECT_EQ(CloseProcess(child.Handle(), 0, force), force);
  EXPECT_LT(stopwatch.Elapsed(), 1000u);
  if (force) {
    EXPECT_EQ(ExitCodeAfterEnd(child), 0u);
  } else {
    EXPECT_TRUE(WaitUntil([&] { return AnyLineStartsWith(OwnWindowLines(log_), L"quit 0"); }))
        << "the quit pass never reached the program";
    EXPECT_TRUE(child.Running());
  }
}

INSTANTIATE_TEST_SUITE_P(Force, CloseProcessZeroTimeout, testing::Bool());

// --- What reaches which window -------------------------------------------------------------

// The indices ("test child I") of the child's own windows, in the order EnumWindows reports
// them.
std::vector<int> OwnWindowIndicesInEnumerationOrder(DWORD process_id) {
  struct Search {
    DWORD process_id;
    std::vector<int> indices;
  } search{process_id, {}};
  ::EnumWindows(
      [](HWND window, LPARAM value) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(value);
        DWORD owner = 0;
        wchar_t title[64] = {};
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == search.process_id && ::GetWindowTextW(window, title, 64) > 0) {
          const std::wstring text = title;
          const std::wstring prefix = L"test child ";
          if (text.starts_with(prefix))
            search.indices.push_back(std::stoi(text.substr(prefix.size())));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.indices;
}

TEST_F(CloseProcessTest, PostsCloseThenQuitInOrderToThatProcessOnly) {
  const std::wstring bystander_log = testing_support::UniqueTempPath(L"bystander-log");
  TestChild bystander(L"--windows 1 --on-close exit --on-quit exit --log \"" + bystander_log +
                      L"\"");
  TestChild child(L"--windows 3 --on-close ignore --on-quit ignore --log \"" + log_ + L"\"");
  const std::vector<int> order = OwnWindowIndicesInEnumerationOrder(child.Id());
  ASSERT_EQ(order.size(), 3u);

  EXPECT_FALSE(CloseProcess(child.Handle(), 300, false));

  std::vector<std::wstring> expected;
  for (int index : order) {
    expected.push_back(L"close " + std::to_wstring(index));
    expected.push_back(L"syscommand " + std::to_wstring(index));
  }
  for (auto index = order.rbegin(); index != order.rend(); ++index)
    expected.push_back(L"quit " + std::to_wstring(*index));
  WaitUntil([&] { return OwnWindowLines(log_).size() >= expected.size(); });
  EXPECT_EQ(OwnWindowLines(log_), expected);

  for (const auto& post : os_.posts) {
    EXPECT_EQ(post.lparam, 0);
    EXPECT_EQ(post.wparam, post.message == WM_SYSCOMMAND ? WPARAM{SC_CLOSE} : WPARAM{0});
  }
  // The bystander would have ended on any of the messages.
  EXPECT_TRUE(bystander.Running());
  EXPECT_TRUE(testing_support::ReadLines(bystander_log).empty());
}

TEST_F(CloseProcessTest, AVanishedWindowDoesNotStopThePosts) {
  TestChild child(L"--windows 1 --on-close exit --log \"" + log_ + L"\"");
  os_.vanished_window_owner = child.Id();
  EXPECT_TRUE(CloseProcess(child.Handle(), 3000, true));
  EXPECT_EQ(ExitCodeAfterEnd(child), 7u);
  ASSERT_GE(os_.posts.size(), 2u);
  EXPECT_EQ(os_.posts[0].window, CloseOs::kVanishedWindow);
  EXPECT_FALSE(os_.posts[0].delivered);
}

TEST_F(CloseProcessTest, WithoutAProcessIdNoWindowIsAsked) {
  TestChild child(L"--windows 1 --on-close exit --on-quit exit --log \"" + log_ + L"\"");
  os_.hide_process_id = true;
  EXPECT_FALSE(CloseProcess(child.Handle(), 300, false));
  EXPECT_TRUE(os_.posts.empty());
  EXPECT_TRUE(child.Running());
}

// --- Nothing to do, and failures -----------------------------------------------------------

class CloseProcessAlreadyEnded : public CloseProcessTest,
                                 public testing::WithParamInterface<bool> {};

TEST_P(CloseProcessAlreadyEnded, IsTrueAtOnceAndTouchesNothing) {
  TestChild child(L"--exit-after 0", TestChild::Await::Nothing);
  ASSERT_TRUE(child.EndsWithin(5000));
  EXPECT_TRUE(CloseProcess(child.Handle(), 5000, GetParam()));
  EXPECT_EQ(os_.enumerations, 0);
  EXPECT_TRUE(os_.posts.empty());
  EXPECT_EQ(os_.terminations, 0);
  EXPECT_EQ(testing_support::ExitCodeOf(child.Handle()), 7u);
}

INSTANTIATE_TEST_SUITE_P(Force, CloseProcessAlreadyEnded, testing::Bool());

class CloseProcessEnumerationFails : public CloseProcessTest,
                                     public testing::WithParamInterface<bool> {};

TEST_P(CloseProcessEnumerationFails, SkipsMessagesAndWaits) {
  const bool force = GetParam();
  TestChild child(L"--windows 1 --on-close exit --on-quit exit");
  os_.fail_enum_windows = true;
  Stopwatch stopwatch;
  EXPECT_EQ(CloseProcess(child.Handle(), 2000, force), force);
  EXPECT_LT(stopwatch.Elapsed(), 1000u);
  EXPECT_EQ(os_.process_waits, 1);  // the first check only
  EXPECT_TRUE(os_.posts.empty());
  EXPECT_EQ(os_.terminations, force ? 1 : 0);
  if (force) {
    EXPECT_EQ(ExitCodeAfterEnd(child), 0u);
  } else {
    EXPECT_TRUE(child.Running());
  }
}

INSTANTIATE_TEST_SUITE_P(Force, CloseProcessEnumerationFails, testing::Bool());

TEST_F(CloseProcessTest, RefusedTerminationIsFalse) {
  TestChild child(L"");
  os_.fail_terminate = true;
  EXPECT_FALSE(CloseProcess(child.Handle(), 0, true));
  EXPECT_EQ(os_.terminations, 1);
  EXPECT_TRUE(child.Running());
}

TEST_F(CloseProcessTest, AWindowListThatCannotGrowFailsBeforeAnyPost) {
  TestChild child(L"--windows 4 --on-close exit --on-quit exit --log \"" + log_ + L"\"");
  bool out_of_memory = false;
  allocations = releases = 0;
  {
    // The list gets its first windows, then cannot grow. Nothing but the call runs here, so
    // every allocation counted is the close's own.
    AllocationLimit limit(2);
    try {
      CloseProcess(child.Handle(), 1000, true);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  EXPECT_TRUE(out_of_memory);
  EXPECT_EQ(os_.enumerations_returned, 1) << "the failure unwound through EnumWindows";
  EXPECT_EQ(releases, allocations) << "the window list was not released";
  EXPECT_TRUE(os_.posts.empty());
  EXPECT_EQ(os_.terminations, 0);
  EXPECT_TRUE(child.Running());
}

}  // namespace
