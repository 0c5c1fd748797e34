// Ctrl+C, Ctrl+Break and the console's closing during a self-test: the system calls the handler
// on a thread of its own, which notes the wish. Ctrl+C and Ctrl+Break return at once: the
// self-test then removes what it created and ends. A closing console is ended by Windows about
// 5 s after CTRL_CLOSE_EVENT, whatever the handler does: the handler gives the self-test's own
// removal kCloseGraceMilliseconds, then runs the removal that does not wait itself (the one set
// by SetCloseRemoval) and returns. The tool loads user32, so Windows sends it no logoff or
// shutdown event: what such an end leaves, a later self-test removes.
#pragma once

#include <functional>
#include <stdexcept>

namespace ctl::selftest {

inline constexpr unsigned long kCloseGraceMilliseconds = 2000;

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
// True once the console is closing (or the session ends): waits are cut short.
bool ConsoleClosing();
// Throws Interrupted when the user asked to stop; called between steps and in every wait.
void ThrowIfInterrupted();
// What a closing console removes when the self-test's own removal is not done in time; it must
// not wait. Set once the self-test has created something; cleared by the guard.
void SetCloseRemoval(std::function<void()> removal);
// Runs a removal of the self-test's, one at a time between the main thread and the handler's:
// the first to finish one makes the other's a no-op (RemovalDone then says true).
void RunRemoval(const std::function<void()>& removal);
bool RemovalDone();
// What the console handler does with an event (for the tests: the system calls it on a thread
// of its own). Returns TRUE: the event is handled.
int HandleConsoleEvent(unsigned long event);

}  // namespace ctl::selftest
