// Placeholder until this piece is written.
#include "supervise/process_monitor.h"
namespace supervise {
TProcessMonitor::TProcessMonitor(CreateKey, HANDLE hProcess, TTerminateEvent OnTerminate)
    : FProcess(hProcess), FOnTerminate(std::move(OnTerminate)) {}
TProcessMonitor::~TProcessMonitor() { StopAndWait(); }
void TProcessMonitor::TerminatedSet() {}
void TProcessMonitor::Execute() {}
}  // namespace supervise
