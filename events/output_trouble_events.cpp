#include "events/output_trouble_events.h"

#include <mutex>  // std::lock_guard

#include "events/event_log.h"
#include "events/host_events.h"
#include "platform/slim_lock.h"
#include "platform/win_api.h"

namespace events {

TTroubleLimiter::Decision TTroubleLimiter::Admit(const output::Trouble& trouble, ULONGLONG now) {
  FileState& file = files_[trouble.File];
  ++file.Troubles;
  file.BytesDropped += trouble.BytesDropped;
  Decision decision;
  if (file.Reported && now - file.LastEvent < kInterval) return decision;
  decision = {true, file.Troubles, file.BytesDropped};
  file = {true, now, 0, 0};
  return decision;
}

namespace {

platform::SlimLock guard;  // the reader thread reports; the worker sets the source
std::wstring trouble_source;
TTroubleLimiter limiter;

}  // namespace

void SetOutputTroubleSource(const std::wstring& source) {
  std::lock_guard lock(guard);
  trouble_source = source;
}

void ReportOutputTrouble(const output::Trouble& trouble) noexcept {
  try {
    Event event;
    std::wstring source;
    {
      std::lock_guard lock(guard);
      if (trouble_source.empty()) return;
      const auto decision = limiter.Admit(trouble, platform::Os().GetTickCount64());
      if (!decision.Write) return;
      event = OutputTrouble(trouble, decision.Troubles, decision.BytesDropped);
      source = trouble_source;
    }
    WriteEvent(source, event);  // outside the lock: a slow log holds up no other reporter
  } catch (...) {
    // Out of memory for the texts: the output goes on without its event.
  }
}

}  // namespace events
