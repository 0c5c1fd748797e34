/*
 * Asks the process token whether it is elevated; failing to open or to query the token gives
 * nullopt, so a caller can tell "unknown" from "not elevated".
 */
#include "platform/process_elevation.h"

#include <windows.h>

#include "platform/admin_api.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace platform {

std::optional<bool> ProcessIsElevated() {
  UniqueKernelHandle token;
  // TOKEN_QUERY is enough for reading TokenElevation.
  if (!Admin().OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY,
                                          token.Receive())) {
    token.Release();
    return std::nullopt;
  }
  TOKEN_ELEVATION elevation = {};
  DWORD needed = 0;
  if (!Admin().GetTokenInformation(token.Get(), TokenElevation, &elevation,
                                             sizeof elevation, &needed))
    return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

}  // namespace platform
