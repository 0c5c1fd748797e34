/*
 * Builds the dependency list that the SCM stores, reads the state of each dependency and puts the
 * findings into words. A DependencyState record carries each finding from the reader to the
 * warning, the description and the explanation of a refused start. Trouble with a single
 * dependency is kept in its record and not thrown, so the others are still read.
 */
#include "ctl/service/dependencies.h"

#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "platform/admin_api.h"
#include "platform/win_api.h"
#include "platform/number_text.h"

namespace ctl {

std::wstring DependencyList(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const auto& name : names) list += name + L'\0';
  list += L'\0';
  // The loop adds nothing for an empty list, so this supplies the second NUL.
  if (names.empty()) list += L'\0';
  return list;
}

std::vector<DependencyState> ReadDependencyStates(SC_HANDLE manager,
                                                  const std::vector<std::wstring>& names) {
  std::vector<DependencyState> states;
  for (const auto& name : names) {
    DependencyState dependency;
    dependency.name = name;
    // A group is not a service: looking it up as one would report it as missing.
    if (name.starts_with(SC_GROUP_IDENTIFIERW)) {
      dependency.group = true;
      states.push_back(std::move(dependency));
      continue;
    }
    UniqueService service(
        platform::Admin().OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS));
    if (!service) {
      const DWORD error = platform::Os().GetLastError();
      // Only this error proves that the service is absent. After any other, such as access denied,
      // it counts as existing and the reason is kept, so no false warning follows.
      dependency.exists = error != ERROR_SERVICE_DOES_NOT_EXIST;
      if (dependency.exists) dependency.problem = DescribeError(error);
    } else {
      try {
        const SERVICE_STATUS_PROCESS status = QueryStatus(service.Get());
        dependency.state = status.dwCurrentState;
        // ERROR_SERVICE_SPECIFIC_ERROR (1066) only points to the other field: 1066 with a specific
        // code of 7 gives 7.
        dependency.exit_code = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                                   ? status.dwServiceSpecificExitCode
                                   : status.dwWin32ExitCode;
      } catch (const Failure& failure) {
        dependency.problem = failure.Text;
      }
    }
    states.push_back(std::move(dependency));
  }
  return states;
}

void WarnOfMissingDependencies(const std::vector<DependencyState>& states,
                               std::vector<std::wstring>& warnings) {
  for (const auto& dependency : states)
    if (!dependency.exists)
      warnings.push_back(
          Text("the dependency %1 does not exist: the service cannot start (1075) until it does",
               dependency.name));
}

std::wstring DescribeDependency(const DependencyState& dependency) {
  // Groups and missing services have state 0, as do unreadable ones, so all three are answered
  // before the state is named.
  if (dependency.group) return L"a load-order group";
  if (!dependency.exists) return L"does not exist";
  if (!dependency.problem.empty()) return Text("state unknown: %1", dependency.problem);
  std::wstring text = StateName(dependency.state);
  if (dependency.state == SERVICE_STOPPED && dependency.exit_code != 0)
    text += Text(" (exit code %1)", platform::DecimalText(dependency.exit_code));
  return text;
}

void FailStartRefused(const std::wstring& service, DWORD error) {
  if (error != ERROR_SERVICE_DEPENDENCY_FAIL) FailWith(error, L"cannot start the service");
  // Read with handles of their own: the start needs no right to read the configuration.
  std::wstring culprit;
  try {
    UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
    UniqueService own = OpenService(manager.Get(), service, SERVICE_QUERY_CONFIG);
    for (const auto& dependency :
         ReadDependencyStates(manager.Get(), QueryConfig(own.Get()).dependencies)) {
      // The first dependency in list order that is not running is named. One that is missing or
      // cannot be read has state 0 and so ends the search too.
      if (dependency.group || dependency.state == SERVICE_RUNNING) continue;
      culprit = Text("the dependency %1 did not start: %2", dependency.name,
                     !dependency.exists ? std::wstring(L"it does not exist")
                     : !dependency.problem.empty()
                         ? Text("its state cannot be read: %1", dependency.problem)
                         : Text("it is %1", DescribeDependency(dependency)));
      break;
    }
  } catch (const Failure& failure) {
    // Trouble during this search changes only the message; the code thrown is still that of the
    // refused start.
    culprit = Text("its dependencies cannot be read: %1", failure.Text);
  }
  // Reached when each service listed is running by now, or when the list holds only groups or
  // nothing.
  if (culprit.empty()) culprit = L"a dependency did not start";
  FailWith(error, culprit);
}

}  // namespace ctl
