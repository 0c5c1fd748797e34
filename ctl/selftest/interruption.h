// Ctrl+C, Ctrl+Break and the console's closing during a self-test: the system calls the handler
// on a thread of its own, which notes the wish and then waits until the self-test has removed
// what it created, so that the removal finishes before the process is ended.
#pragma once

#include <stdexcept>

namespace ctl::selftest {

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("selftest interrupted") {}
};

// While one lives, the console's control events are the self-test's.
class InterruptionGuard {
 public:
  InterruptionGuard();
  ~InterruptionGuard();  // lets a waiting handler return: the removal is done
  InterruptionGuard(const InterruptionGuard&) = delete;
  InterruptionGuard& operator=(const InterruptionGuard&) = delete;
};

bool WasInterrupted();
// Throws Interrupted when the user asked to stop; called between steps and in every wait.
void ThrowIfInterrupted();
// What the console handler does with an event (for the tests: the system calls it on a thread
// of its own). Returns TRUE: the event is handled.
int HandleConsoleEvent(unsigned long event);

}  // namespace ctl::selftest
