// A double that records the events written through the seam instead of writing them, and
// refuses what the event log refuses: a report through a handle that is not a registered
// source, an unknown event type, more than 256 inserts or one longer than 31,839 characters.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/status_recorder.h"

namespace testing_support {

class EventRecorder : public StatusRecorder {
 public:
  struct Written {
    std::wstring source;
    WORD type = 0;
    DWORD id = 0;
    std::vector<std::wstring> inserts;
  };

  // When not 0, registering (or reporting) fails with this error.
  DWORD refuse_register = 0;
  DWORD refuse_report = 0;

  HANDLE RegisterEventSourceW(const wchar_t* server, const wchar_t* source) override {
    std::lock_guard lock(mutex_);
    ++registrations_;
    if (refuse_register != 0) {
      ::SetLastError(refuse_register);
      return nullptr;
    }
    local_server_ = local_server_ && server == nullptr;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5100 + registrations_));
    open_.insert(handle);
    handle_sources_.push_back({handle, source});
    return handle;
  }

  BOOL ReportEventW(HANDLE log, WORD type, WORD, DWORD id, PSID, WORD count, DWORD data_size,
                    const wchar_t** strings, void* data) override {
    std::lock_guard lock(mutex_);
    if (open_.count(log) == 0) return Refuse(ERROR_INVALID_HANDLE);
    const bool known_type = type == EVENTLOG_SUCCESS || type == EVENTLOG_ERROR_TYPE ||
                            type == EVENTLOG_WARNING_TYPE || type == EVENTLOG_INFORMATION_TYPE ||
                            type == EVENTLOG_AUDIT_SUCCESS || type == EVENTLOG_AUDIT_FAILURE;
    if (!known_type || count > 256 || (count > 0 && strings == nullptr) ||
        (data_size > 0 && data == nullptr))
      return Refuse(ERROR_INVALID_PARAMETER);
    Written event{SourceOf(log), type, id, {}};
    for (WORD i = 0; i < count; ++i) {
      if (strings[i] == nullptr || wcslen(strings[i]) > 31839) return Refuse(ERROR_INVALID_PARAMETER);
      event.inserts.emplace_back(strings[i]);
    }
    if (refuse_report != 0) return Refuse(refuse_report);
    written_.push_back(std::move(event));
    return TRUE;
  }

  BOOL DeregisterEventSource(HANDLE log) override {
    std::lock_guard lock(mutex_);
    if (open_.erase(log) == 0) return Refuse(ERROR_INVALID_HANDLE);
    return TRUE;
  }

  std::vector<Written> Events() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  int Registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }
  // False once a source was registered on another computer than this one.
  bool LocalOnly() const {
    std::lock_guard lock(mutex_);
    return local_server_;
  }
  // Sources registered and not released again.
  size_t OpenSources() const {
    std::lock_guard lock(mutex_);
    return open_.size();
  }

 private:
  static BOOL Refuse(DWORD error) {
    ::SetLastError(error);
    return FALSE;
  }
  std::wstring SourceOf(HANDLE log) const {
    for (const auto& [handle, source] : handle_sources_)
      if (handle == log) return source;
    return {};
  }

  mutable std::mutex mutex_;
  bool local_server_ = true;
  int registrations_ = 0;
  std::set<HANDLE> open_;
  std::vector<std::pair<HANDLE, std::wstring>> handle_sources_;
  std::vector<Written> written_;
};

}  // namespace testing_support
