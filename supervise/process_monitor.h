// A thread that waits for one process to end and reports the end through OnTerminate.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/thread_object.h"

namespace supervise {

class TProcessMonitor : public platform::TThread {
 public:
  // Called on the monitor's own thread when the process has ended. The handler stops the
  // monitor (Sender.Terminate()) before it returns, or ends the process; it never destroys
  // the monitor.
  using TTerminateEvent = std::function<void(TProcessMonitor& Sender)>;

  // Made through platform::TThread::Create<TProcessMonitor>(hProcess, OnTerminate).
  // hProcess is watched, never closed; it must stay open until the monitor is destroyed.
  // Throws EOSError when the wake-up event cannot be created, EThreadCreation when the
  // thread cannot; nothing is left open then.
  TProcessMonitor(CreateKey key, HANDLE hProcess, TTerminateEvent OnTerminate);
  // Stops the monitor, waits for its thread, closes the event. Never on the monitor's thread.
  ~TProcessMonitor() override;

 protected:
  void TerminatedSet() override;
  void Execute() override;

 private:
  platform::UniqueKernelHandle FTermEvent;
  HANDLE FProcess;
  TTerminateEvent FOnTerminate;
};

}  // namespace supervise
