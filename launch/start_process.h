// Starting the configured program as the host's child.
#pragma once

#include <windows.h>

#include <string>

namespace launch {

// Starts "<path>" <params> with the host's environment, directory and account, inheriting no
// handle. Returns the child's process handle, which the caller owns; throws EOSError with the
// system's code when the start is refused.
HANDLE StartProcess(std::wstring ApplicationPath, std::wstring ApplicationParams);

}  // namespace launch
