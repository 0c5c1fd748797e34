// remove: stop, delete the service, delete its Parameters key and its own event source.
#include "ctl/verbs/control.h"
#include "ctl/service/event_source.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "ctl/verbs/verbs.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/win_api.h"

namespace ctl {

int Remove(const Command& command) {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  // Windows checks all three rights at the open, so a caller without DELETE fails here, before the
  // service is stopped.
  UniqueService service =
      OpenService(manager.Get(), command.service, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  StopAndWait(service.Get(), command);
  if (!platform::Admin().DeleteService(service.Get())) {
    const DWORD error = platform::Os().GetLastError();
    // A service already marked for deletion counts as deleted, so a repeated run still gets to the
    // key and the event source.
    if (error != ERROR_SERVICE_MARKED_FOR_DELETE) FailWith(error, L"cannot delete the service");
  }
  // Only after the service is deleted: if that fails, the service keeps its configuration. A key
  // that is not there is no failure.
  const LSTATUS status = platform::Admin().RegDeleteTreeW(
      HKEY_LOCAL_MACHINE, config::ParametersKeyPath(command.service).c_str());
  if (status != ERROR_SUCCESS && !config::IsNotFound(status))
    FailWith(static_cast<DWORD>(status), L"the service is deleted, but not its Parameters key");
  if (!UnregisterEventSource(command.service))
    OutLine(Text("Left %1 in place.", ForeignSourceText(command.service)));
  OutLine(Text("Removed service %1.", command.service));
  return 0;
}

}  // namespace ctl
