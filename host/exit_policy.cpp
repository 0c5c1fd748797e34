/*
 * Rethrows the stored exception to learn its type; one that is not an EOSError leaves the preset
 * code standing.
 */
#include "host/exit_policy.h"

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

void ExitOnException(std::exception_ptr error) {
  DWORD code = kUnexpectedFailure;
  try {
    std::rethrow_exception(error);
  } catch (const platform::EOSError& os_error) {
    code = os_error.ErrorCode;
  } catch (...) {
  }
  platform::EndProcess(code);
}

}  // namespace host
