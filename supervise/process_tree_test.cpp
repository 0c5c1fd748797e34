#include "supervise/process_tree.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/win_api.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

// Real Windows that keeps the limits given to the job: Wine accepts them but answers a query
// with none, so they are read where the host gives them.
class JobLimitsOs : public testing_support::OsDouble {
 public:
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION given = {};
  BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                               DWORD size) override {
    if (info_class == JobObjectExtendedLimitInformation && size == sizeof given)
      given = *static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info);
    return RealWinApi::SetInformationJobObject(job, info_class, info, size);
  }
};

TEST(ProcessTreeJob, PriorityAndProcessorsBecomeLimitsOnlyWhenGiven) {
  constexpr DWORD kPriorityAndAffinity = JOB_OBJECT_LIMIT_PRIORITY_CLASS | JOB_OBJECT_LIMIT_AFFINITY;
  struct Case {
    supervise::TreeLimits limits;
    DWORD flags;  // of kPriorityAndAffinity
  };
  const Case cases[] = {
      {{}, 0},
      {{BELOW_NORMAL_PRIORITY_CLASS, 0}, JOB_OBJECT_LIMIT_PRIORITY_CLASS},
      {{0, 0x1}, JOB_OBJECT_LIMIT_AFFINITY},
      {{HIGH_PRIORITY_CLASS, 0x1}, kPriorityAndAffinity},
  };
  for (const Case& c : cases) {
    JobLimitsOs os;
    platform::ScopedWinApi scoped(os);
    const platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob(c.limits);
    ASSERT_TRUE(job);
    const auto& limits = os.given.BasicLimitInformation;
    EXPECT_NE(limits.LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, 0u);
    EXPECT_EQ(limits.LimitFlags & kPriorityAndAffinity, c.flags);
    EXPECT_EQ(limits.PriorityClass, c.limits.PriorityClass);
    EXPECT_EQ(limits.Affinity, c.limits.AffinityMask);
  }
}

// The privilege the job's priority limit needs, as Windows treats it: AdjustTokenPrivileges
// succeeds but says ERROR_NOT_ALL_ASSIGNED for a privilege the token lacks, refuses a handle
// without TOKEN_ADJUST_PRIVILEGES (and without TOKEN_QUERY when the previous state is asked for),
// and lists in the previous state only what it changed; SetInformationJobObject refuses the
// priority limit with ERROR_PRIVILEGE_NOT_HELD unless the privilege is on.
class PrivilegeOs : public JobLimitsOs {
 public:
  bool held = true;                // the account holds SeIncreaseBasePriorityPrivilege
  bool job_refuses_anyway = false; // the job refuses the limit even with it on
  bool enabled = false;            // on in the token (set first: on before the host came)
  int adjustments = 0;
  std::vector<DWORD> flags_tried;

  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override {
    token_access_ = access;
    return JobLimitsOs::OpenProcessToken(process, access, token);
  }
  BOOL AdjustTokenPrivileges(HANDLE, BOOL, TOKEN_PRIVILEGES* state, DWORD length,
                             TOKEN_PRIVILEGES* previous, DWORD*) override {
    ++adjustments;
    if (!(token_access_ & TOKEN_ADJUST_PRIVILEGES) ||
        (previous != nullptr && !(token_access_ & TOKEN_QUERY))) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    LUID wanted = {};
    ::LookupPrivilegeValueW(nullptr, SE_INC_BASE_PRIORITY_NAME, &wanted);
    EXPECT_EQ(state->PrivilegeCount, 1u);
    EXPECT_EQ(state->Privileges[0].Luid.LowPart, wanted.LowPart);
    const bool on = (state->Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    if (previous != nullptr && length < sizeof *previous) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const bool changes = held && on != enabled;
    if (previous != nullptr) {
      previous->PrivilegeCount = changes ? 1 : 0;
      previous->Privileges[0] = {wanted, enabled ? static_cast<DWORD>(SE_PRIVILEGE_ENABLED) : 0};
    }
    if (held) enabled = on;
    ::SetLastError(held ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
  }
  BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                               DWORD size) override {
    const auto* limits = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info);
    flags_tried.push_back(limits->BasicLimitInformation.LimitFlags);
    if ((limits->BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PRIORITY_CLASS) &&
        (!enabled || job_refuses_anyway)) {
      ::SetLastError(ERROR_PRIVILEGE_NOT_HELD);
      return FALSE;
    }
    return JobLimitsOs::SetInformationJobObject(job, info_class, info, size);
  }

 private:
  DWORD token_access_ = 0;
};

// The privilege is on only while the limits are set: the token is left as it was found, since
// the program and the commands started later get a copy of it.
TEST(ProcessTreeJob, APriorityLimitWithoutThePrivilegeIsLeftOutAndSaidSo) {
  struct Case {
    const char* what;
    bool held, on_before, refuses_anyway;
    DWORD refused;        // what the job's maker says
    bool priority_limit;  // the job holds the class
  } cases[] = {
      {"the privilege held, turned on, then off again", true, false, false, 0, true},
      {"the privilege held and on already: left on", true, true, false, 0, true},
      {"the account lacks it", false, false, false, ERROR_NOT_ALL_ASSIGNED, false},
      {"turned on, yet the job refuses the limit", true, false, true, ERROR_PRIVILEGE_NOT_HELD,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivilegeOs os;
    os.held = c.held;
    os.enabled = c.on_before;
    os.job_refuses_anyway = c.refuses_anyway;
    platform::ScopedWinApi scoped(os);
    DWORD refused = 12345;
    const platform::UniqueKernelHandle job =
        supervise::CreateProcessTreeJob({HIGH_PRIORITY_CLASS, 0x1}, &refused);
    ASSERT_TRUE(job);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(os.enabled, c.on_before);
    const auto& limits = os.given.BasicLimitInformation;
    EXPECT_EQ((limits.LimitFlags & JOB_OBJECT_LIMIT_PRIORITY_CLASS) != 0, c.priority_limit);
    EXPECT_EQ(limits.PriorityClass, c.priority_limit ? HIGH_PRIORITY_CLASS : 0u);
    // The rest of the job stays as asked.
    EXPECT_NE(limits.LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, 0u);
    EXPECT_NE(limits.LimitFlags & JOB_OBJECT_LIMIT_AFFINITY, 0u);
  }
}

TEST(ProcessTreeJob, NoPriorityNoTokenCall) {
  PrivilegeOs os;
  platform::ScopedWinApi scoped(os);
  DWORD refused = 12345;
  ASSERT_TRUE(supervise::CreateProcessTreeJob({0, 0x1}, &refused));
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(os.adjustments, 0);
  EXPECT_EQ(os.flags_tried.size(), 1u);
}

// Real Windows, except that the first opens of the job's process fail, or find another process
// (as when a listed process ends and its id goes to an unrelated one before the open); the
// waits on either process are noted.
class JobListingOs : public testing_support::OsDouble {
 public:
  DWORD member = 0;          // the id of the job's process
  int refusals = 0;          // opens of it that fail first
  HANDLE stranger = nullptr; // a process outside the job that the first opens find instead
  int stranger_opens = 0;

  HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD id) override {
    if (id == member && refusals > 0) {
      --refusals;
      ::SetLastError(ERROR_INVALID_PARAMETER);  // no such process (yet) to this caller
      return nullptr;
    }
    if (id == member && stranger_opens > 0) {
      --stranger_opens;
      HANDLE other = nullptr;
      ::DuplicateHandle(::GetCurrentProcess(), stranger, ::GetCurrentProcess(), &other, access,
                        FALSE, 0);
      std::lock_guard lock(mutex_);
      strangers_.push_back(other);
      return other;
    }
    // The rights it asks for are checked by the double's IsProcessInJob.
    const HANDLE process = OsDouble::OpenProcess(access, inherit, id);
    if (process != nullptr && id == member) {
      std::lock_guard lock(mutex_);
      members_.push_back(process);
    }
    return process;
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    {
      std::lock_guard lock(mutex_);
      for (HANDLE given : strangers_) waited_for_stranger_ = waited_for_stranger_ || given == handle;
      for (HANDLE given : members_) waited_for_member_ = waited_for_member_ || given == handle;
    }
    return RealWinApi::WaitForSingleObject(handle, milliseconds);
  }
  BOOL CloseHandle(HANDLE handle) override {
    {
      std::lock_guard lock(mutex_);  // its value may come back for another handle
      std::erase(strangers_, handle);
      std::erase(members_, handle);
    }
    return OsDouble::CloseHandle(handle);
  }
  bool WaitedForStranger() {
    std::lock_guard lock(mutex_);
    return waited_for_stranger_;
  }
  bool WaitedForMember() {
    std::lock_guard lock(mutex_);
    return waited_for_member_;
  }

 private:
  std::mutex mutex_;
  std::vector<HANDLE> strangers_;  // the handles to it that the opens gave
  std::vector<HANDLE> members_;    // the same for the job's process
  bool waited_for_stranger_ = false;
  bool waited_for_member_ = false;
};

// The wait for an ended program's tree returns only once the job is empty: a listed process
// that cannot be opened yet is not taken for gone, and one that turns out not to be in the job
// (its id reused) is never waited for in place of the job's own.
TEST(ProcessTreeJob, TheWaitForAnEmptyJobLastsUntilItsOwnProcessesAreGone) {
  struct Case {
    const char* name;
    int refusals;
    int stranger_opens;
  } cases[] = {
      {"a listed process that cannot be opened yet", 3, 0},
      {"a listed id that names a process outside the job", 0, 3},
  };
  for (const Case& c : cases) {
    const platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
    ASSERT_TRUE(job);
    testing_support::Child stranger = testing_support::StartTestChild(L"--exit-after 60000");
    testing_support::Child member = testing_support::StartTestChild(L"--exit-after 500");
    ASSERT_TRUE(::AssignProcessToJobObject(job.Get(), member.process.Get())) << c.name;
    JobListingOs os;
    os.member = member.id;
    os.refusals = c.refusals;
    os.stranger = stranger.process.Get();
    os.stranger_opens = c.stranger_opens;
    {
      platform::ScopedWinApi scope(os);
      EXPECT_TRUE(supervise::WaitForEmptyJob(job.Get(), 20000)) << c.name;
    }
    EXPECT_NE(testing_support::ExitCodeOf(member.process.Get()), static_cast<DWORD>(STILL_ACTIVE))
        << c.name;
    EXPECT_FALSE(os.WaitedForStranger()) << c.name;
    EXPECT_TRUE(os.WaitedForMember()) << c.name << ": waited for, not listed again and again";
    ::TerminateProcess(stranger.process.Get(), 1);
  }
}

}  // namespace
