/*
 * Sends one event through the replaceable Os() calls: it shortens a copy of the inserts, registers
 * the source, reports and deregisters.
 */
#include "events/event_log.h"

#include "platform/win_api.h"

namespace events {

bool WriteEvent(const std::wstring& source, const Event& event) noexcept {
  using platform::Os;
  try {
    std::vector<std::wstring> inserts = event.Inserts;
    for (auto& insert : inserts)
      if (insert.size() > kMaxInsertLength) insert.resize(kMaxInsertLength);
    // These pointers lead into inserts, so they are collected only after the cutting and inserts
    // must stay unchanged until the report is done.
    std::vector<const wchar_t*> strings;
    for (const auto& insert : inserts) strings.push_back(insert.c_str());
    const HANDLE log = Os().RegisterEventSourceW(nullptr, source.c_str());
    if (log == nullptr) return false;
    const BOOL written = Os().ReportEventW(log, event.Type, 0, event.Id, nullptr,
                                           static_cast<WORD>(strings.size()), 0,
                                           strings.empty() ? nullptr : strings.data(), nullptr);
    Os().DeregisterEventSource(log);
    return written != FALSE;
  } catch (...) {
    return false;  // out of memory for the inserts: the event is a courtesy
  }
}

}  // namespace events
