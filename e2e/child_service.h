// A service whose program is the test child, and the checks on that child once the service is
// done with it. Shared by the end-to-end tests and the soak.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/test_service.h"
#include "testing/child_script.h"

namespace e2e {

// The child writes a report and sets an event once it is up.
struct ChildService {
  explicit ChildService(const std::wstring& stem)
      : service(std::make_unique<TestService>(stem)),
        report(testing_support::UniqueTempPath(stem)),
        ready(testing_support::UniqueName(stem + L"-ready")) {}

  // The test child's options that every case uses.
  std::wstring ChildOptions(const std::wstring& options) const {
    return L"--report \"" + report + L"\" --ready " + ready + L" " + options;
  }
  std::wstring ChildCommandLine(const std::wstring& options) const {
    return L"\"" + testing_support::TestChildPath() + L"\" " + ChildOptions(options);
  }
  // Waits for the child's sign of life and reads its report.
  ReportedChild AwaitChild() {
    EXPECT_TRUE(testing_support::WaitForNamedEvent(ready, 15000)) << "the child did not start";
    return ReadChildReport(report);
  }

  std::unique_ptr<TestService> service;
  std::wstring report, ready;
};

// The exit code of an ended child; fails when it is still running.
inline DWORD EndedChildCode(const ReportedChild& child, DWORD wait = 5000) {
  if (!child.process) return 0xFFFFFFFF;
  if (WaitForSingleObject(child.process.Get(), wait) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "child " << child.id << " outlived its service";
    TerminateProcess(child.process.Get(), 1);
    return 0xFFFFFFFF;
  }
  return testing_support::ExitCodeOf(child.process.Get());
}

}  // namespace e2e
