// list: every service whose binary is a vexKeplow.exe, with its state and program.
#include <algorithm>
#include <stdexcept>

#include "ctl/cli/failure.h"
#include "ctl/cli/json.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "ctl/verbs/verbs.h"
#include "config/configuration.h"
#include "platform/admin_api.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

struct Row {
  std::wstring name, state, program;
};

// The program the host would start, as the host reads it; or why there is none.
std::wstring ProgramOf(const std::wstring& name) {
  std::wstring path, params;
  try {
    config::ReadConfiguration(name, path, params);
  } catch (const platform::EOSError& error) {
    return Text("(%1)", DescribeError(error.ErrorCode, L"cannot read"));
  } catch (const std::runtime_error&) {
    return L"(Application value unusable)";
  }
  if (path.empty()) return L"(from the start parameters)";
  return params.empty() ? path : Text("%1 %2", path, params);
}

void Pad(std::wstring& text, size_t width) {
  if (text.size() < width) text.resize(width, L' ');
}

// The services whose binary is a vexKeplow.exe, sorted by name.
std::vector<Row> HostRows(SC_HANDLE manager) {
  std::vector<Row> rows;
  for (ServiceEntry& entry : AllServices(manager)) {
    UniqueService service(
        platform::Admin().OpenServiceW(manager, entry.name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service) continue;  // gone meanwhile, or not ours to read
    ServiceConfig config;
    try {
      config = QueryConfig(service.Get());
    } catch (const Failure&) {
      continue;
    }
    if (!IsHostFile(BinaryFile(config.binary))) continue;
    // Into its place by name: one insertion loop, where a sort brings several of its own.
    auto place = rows.begin();
    while (place != rows.end() && CompareStringOrdinal(place->name.c_str(), -1, entry.name.c_str(),
                                                       -1, TRUE) == CSTR_LESS_THAN)
      ++place;
    rows.insert(place, {std::move(entry.name), StateName(entry.state), L""});
  }
  return rows;
}

}  // namespace

std::vector<std::wstring> HostServiceNames(SC_HANDLE manager) {
  std::vector<std::wstring> names;
  for (const Row& row : HostRows(manager)) names.push_back(row.name);
  return names;
}

int List(const Command& command) {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  std::vector<Row> rows = HostRows(manager.Get());
  for (Row& row : rows) row.program = ProgramOf(row.name);
  if (command.json) {
    json::Value services = json::Value::MakeArray();
    for (const Row& row : rows) {
      json::Value service = json::Value::MakeObject();
      service[L"name"] = row.name;
      service[L"state"] = row.state;
      service[L"program"] = row.program;
      services.Append(std::move(service));
    }
    json::Value document = json::Value::MakeObject();
    document[L"services"] = std::move(services);
    Out(document.Serialize());
    return 0;
  }
  size_t name_width = 4, state_width = 5;
  for (const Row& row : rows) {
    name_width = std::max(name_width, row.name.size());
    state_width = std::max(state_width, row.state.size());
  }
  std::wstring name = L"NAME", state = L"STATE";
  Pad(name, name_width);
  Pad(state, state_width);
  OutLine(Text("%1  %2  PROGRAM", name, state));
  for (Row& row : rows) {
    Pad(row.name, name_width);
    Pad(row.state, state_width);
    OutLine(Text("%1  %2  %3", row.name, row.state, row.program));
  }
  return 0;
}

}  // namespace ctl
