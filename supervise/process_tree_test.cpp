#include "supervise/process_tree.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win_api.h"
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
// succeeds but says ERROR_NOT_ALL_ASSIGNED for a privilege the token lacks (a handle without
// TOKEN_ADJUST_PRIVILEGES is refused), and SetInformationJobObject refuses the priority limit
// with ERROR_PRIVILEGE_NOT_HELD unless the privilege is on.
class PrivilegeOs : public JobLimitsOs {
 public:
  bool held = true;                // the account holds SeIncreaseBasePriorityPrivilege
  bool job_refuses_anyway = false; // the job refuses the limit even with it on
  bool enabled = false;
  int adjustments = 0;
  std::vector<DWORD> flags_tried;

  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override {
    token_access_ = access;
    return JobLimitsOs::OpenProcessToken(process, access, token);
  }
  BOOL AdjustTokenPrivileges(HANDLE, BOOL, TOKEN_PRIVILEGES* state, DWORD, TOKEN_PRIVILEGES*,
                             DWORD*) override {
    ++adjustments;
    if (!(token_access_ & TOKEN_ADJUST_PRIVILEGES)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    LUID wanted = {};
    ::LookupPrivilegeValueW(nullptr, SE_INC_BASE_PRIORITY_NAME, &wanted);
    EXPECT_EQ(state->PrivilegeCount, 1u);
    EXPECT_EQ(state->Privileges[0].Luid.LowPart, wanted.LowPart);
    EXPECT_EQ(state->Privileges[0].Attributes, static_cast<DWORD>(SE_PRIVILEGE_ENABLED));
    enabled = held;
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

TEST(ProcessTreeJob, APriorityLimitWithoutThePrivilegeIsLeftOutAndSaidSo) {
  struct Case {
    const char* what;
    bool held, refuses_anyway;
    DWORD refused;        // what the job's maker says
    bool priority_limit;  // the job holds the class
  } cases[] = {
      {"the privilege held and turned on", true, false, 0, true},
      {"the account lacks it", false, false, ERROR_NOT_ALL_ASSIGNED, false},
      {"turned on, yet the job refuses the limit", true, true, ERROR_PRIVILEGE_NOT_HELD, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivilegeOs os;
    os.held = c.held;
    os.job_refuses_anyway = c.refuses_anyway;
    platform::ScopedWinApi scoped(os);
    DWORD refused = 12345;
    const platform::UniqueKernelHandle job =
        supervise::CreateProcessTreeJob({HIGH_PRIORITY_CLASS, 0x1}, &refused);
    ASSERT_TRUE(job);
    EXPECT_EQ(refused, c.refused);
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

}  // namespace
