// Finding the top-level windows of one process: the working record of a close and the
// EnumWindows callback that fills it.
#pragma once

#include <windows.h>

#include <exception>
#include <vector>

namespace supervise {

// The windows found, in the order in which the enumeration reported them; only ever appended to.
using TWindowList = std::vector<HWND>;

struct TProcessWindows {
  HANDLE hProcess = nullptr;
  DWORD idProcess = 0;
  // More processes whose windows count too (the rest of a process tree); empty for one process.
  std::vector<DWORD> idOthers;
  TWindowList lpWindows;
  // A failure inside the callback (the list could not grow): kept here because it must not
  // unwind through EnumWindows, and raised again once EnumWindows has returned.
  std::exception_ptr CollectionError;
};

// The EnumWindows callback; lParam is the address of a TProcessWindows. Appends each window
// that belongs to idProcess or to one of idOthers and goes on with the next; stops the
// enumeration (FALSE) only after a failure, which it keeps in CollectionError.
BOOL CALLBACK EnumProcessWindowsProc(HWND hwnd, LPARAM lParam);

// Runs the enumeration over every top-level window. False when EnumWindows fails; throws what
// the callback kept, before anything has been done with the windows.
bool CollectProcessWindows(TProcessWindows& Windows);

}  // namespace supervise
