#include "supervise/process_windows.h"

#include <algorithm>

#include "platform/win_api.h"

namespace supervise {

BOOL CALLBACK EnumProcessWindowsProc(HWND hwnd, LPARAM lParam) {
  auto& windows = *reinterpret_cast<TProcessWindows*>(lParam);
  try {
    DWORD owner = 0;
    // 0: the window went away during the enumeration, and owner tells nothing. A record
    // without a process id (GetProcessId failed) matches no window.
    if (platform::Os().GetWindowThreadProcessId(hwnd, &owner) != 0 && owner != 0 &&
        (owner == windows.idProcess || std::ranges::find(windows.idOthers, owner) !=
                                           windows.idOthers.end()))
      windows.lpWindows.push_back(hwnd);
    return TRUE;
  } catch (...) {
    // An exception must not unwind through the system's frames of EnumWindows.
    windows.CollectionError = std::current_exception();
    return FALSE;
  }
}

bool CollectProcessWindows(TProcessWindows& Windows) {
  const BOOL enumerated =
      platform::Os().EnumWindows(&EnumProcessWindowsProc, reinterpret_cast<LPARAM>(&Windows));
  // Checked first: a callback that stopped the enumeration also makes EnumWindows answer FALSE.
  if (Windows.CollectionError) std::rethrow_exception(Windows.CollectionError);
  return enumerated != FALSE;
}

}  // namespace supervise
