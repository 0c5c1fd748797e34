// The commands around the program's life (PostStartCommand, PostStopCommand): run in the
// program's folder and environment, without a window, in a kill-on-close job, their output
// appended to the program's output file when one is set, each for HookTimeoutSeconds at most.
// One runs at a time, and none outlives the service.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/check_run.h"
#include "launch/start_process.h"
#include "platform/thread_object.h"
#include "platform/unique_handle.h"

namespace host {

struct HookSettings {
  std::wstring CommandLine;  // read like Application
  launch::StartExtras Base;  // the program's environment block and folder
  std::wstring OutputFile;   // empty: the output goes to the NUL device
  DWORD TimeoutSeconds = 30;
};

// Runs the hook to its end, for up to its time; a hook past its time is ended with all it
// started. Cancel, when given and set, ends it at once: nullopt then, as nobody waits for its
// answer any more.
std::optional<CheckResult> RunHook(const HookSettings& Hook, HANDLE Cancel = nullptr);

// The post-start command on a thread of its own, so that the service takes its controls while it
// runs. Made before the program is watched and let go once the service is RUNNING; its failure
// is told to OnFailure on that thread, nothing more. Terminate (a stop, the program's end) ends
// a command still running, or keeps one not yet begun from beginning.
class TPostStartRun : public platform::TThread {
 public:
  using TFailure = std::function<void(const CheckResult&)>;
  TPostStartRun(CreateKey, HookSettings Hook, TFailure OnFailure);
  ~TPostStartRun() override;
  // The service is RUNNING: the command may begin.
  void Go();

 protected:
  void TerminatedSet() override;
  void Execute() override;

 private:
  platform::UniqueKernelHandle FCancel, FGo;
  HookSettings FHook;
  TFailure FOnFailure;
};

}  // namespace host
