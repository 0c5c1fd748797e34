// export: services' configurations as one JSON document that apply takes back.
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/service/service.h"
#include "ctl/service/service_document.h"
#include "ctl/verbs/verbs.h"

namespace ctl {

// Reads each service's configuration into one array and prints it only after the last has been
// read, so a failure leaves no partial document. The right to enumerate services is requested only
// when all are exported.
int Export(const Command& command) {
  UniqueService manager =
      OpenManager(SC_MANAGER_CONNECT | (command.all ? SC_MANAGER_ENUMERATE_SERVICE : 0));
  const std::vector<std::wstring> names =
      command.all ? HostServiceNames(manager.Get()) : command.services;
  json::Value services = json::Value::MakeArray();
  for (const auto& name : names) {
    try {
      UniqueService service = OpenService(manager.Get(), name, SERVICE_QUERY_CONFIG);
      services.Append(DocumentFor(ReadServiceCommand(service.Get(), name)));
    } catch (const Failure& failure) {
      // The code is kept and the service's name put in front, since the text alone would not tell
      // which one stopped the export.
      throw Failure(failure.Code, name + L": " + failure.Text);
    }
  }
  json::Value document = json::Value::MakeObject();
  document[L"services"] = std::move(services);
  Out(document.Serialize());
  return 0;
}

}  // namespace ctl
