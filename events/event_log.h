// Writing one event to the Application log under the service's name as its source.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace events {

struct Event {
  WORD Type = EVENTLOG_ERROR_TYPE;   // EVENTLOG_ERROR_TYPE or EVENTLOG_WARNING_TYPE
  DWORD Id = 0;                      // an ID of events/messages.mc
  std::vector<std::wstring> Inserts; // %1, %2, ... of its text
};

// The longest insert the event log takes; a longer one is cut to this length.
constexpr size_t kMaxInsertLength = 31839;

// Registers the source, reports the event and releases the source again: no handle is held
// between events. False when the event was not written; never throws, never ends the caller,
// and a failure leaves no trace but the return value.
bool WriteEvent(const std::wstring& source, const Event& event) noexcept;

}  // namespace events
