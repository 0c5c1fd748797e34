// A double that accepts every status report and remembers each one whole.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

#include "testing/os_double.h"

namespace testing_support {

class StatusRecorder : public OsDouble {
 public:
  BOOL SetServiceStatus(SERVICE_STATUS_HANDLE, SERVICE_STATUS* status) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(*status);
    if (refuse_with == 0) return TRUE;
    ::SetLastError(refuse_with);
    return FALSE;
  }
  // When not 0, every report is recorded and then refused with this error.
  DWORD refuse_with = 0;

  std::vector<SERVICE_STATUS> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<DWORD> States() const {
    std::vector<DWORD> states;
    for (const auto& report : Reports()) states.push_back(report.dwCurrentState);
    return states;
  }
  // Waits until the given state has been reported; false after the time limit.
  bool WaitForState(DWORD state, DWORD milliseconds = 10000) const {
    for (DWORD waited = 0; waited < milliseconds; waited += 5) {
      for (DWORD reported : States())
        if (reported == state) return true;
      Sleep(5);
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SERVICE_STATUS> reports_;
};

// The system refuses to create any thread.
class RefusedThreads : public StatusRecorder {
 public:
  HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE, void*, DWORD,
                      DWORD*) override {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
};

}  // namespace testing_support
