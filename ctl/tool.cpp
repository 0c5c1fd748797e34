/*
 * Routes a command line to the code that carries it out, and turns what that code throws into a
 * line on standard error and an exit code. RunTool first sets aside two kinds of arguments that
 * never reach the parser, the self-test's program and the installer's actions, then parses the
 * rest and hands the command to Run. Run only picks the handler; failures pass through it as
 * exceptions, back to RunTool.
 */
#include "ctl/tool.h"

#include <new>

#include "ctl/cli/failure.h"
#include "ctl/cli/help.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/selftest/program.h"
#include "ctl/selftest/selftest.h"
#include "ctl/verbs/setup_actions.h"
#include "ctl/verbs/verbs.h"
#include "platform/os_error.h"

namespace ctl {

int Run(const Command& command) {
  // Checked before the switch, so a verb given together with a request for help is described and
  // not carried out.
  if (command.help) {
    Out(VerbHelp(command.verb));
    return 0;
  }
  switch (command.verb) {
    case Verb::Help:
      Out(GeneralHelp());
      return 0;
    case Verb::Version:
      OutLine(VersionText());
      return 0;
    case Verb::Install:
      return Install(command);
    case Verb::Set:
      return Set(command);
    case Verb::Show:
      return Show(command);
    case Verb::Status:
      return Status(command);
    case Verb::Start:
      return Start(command);
    case Verb::Stop:
      return Stop(command);
    case Verb::Restart:
      return Restart(command);
    case Verb::Remove:
      return Remove(command);
    case Verb::List:
      return List(command);
    case Verb::Events:
      return Events(command);
    case Verb::Selftest:
      return Selftest(command);
    case Verb::Export:
      return Export(command);
    case Verb::Apply:
      return Apply(command);
  }
  return ERROR_INVALID_PARAMETER;
}

int RunTool(const std::vector<std::wstring>& arguments) {
  // The self-test's program, run by its temporary service: not a verb of the administrator's.
  if (!arguments.empty() && arguments[0] == selftest::kProgramVerb)
    return selftest::RunProgram(arguments);
  // Lives outside the try so that the handlers can name the service; still empty when a setup
  // action or the parser throws.
  std::wstring service;
  try {
    // The installer's actions (package/): not verbs of the administrator's either.
    if (IsSetupAction(arguments)) return RunSetupAction(arguments);
    const Command command = ParseCommand(arguments);
    service = command.service;
    return Run(command);
  } catch (const UsageError& error) {
    ErrLine(Text("vexKeplowctl: %1", error.Text));
    return ERROR_INVALID_PARAMETER;
  } catch (const Failure& failure) {
    ErrLine(ErrorLine(service, failure));
    return static_cast<int>(failure.Code);
  } catch (const platform::EOSError& error) {
    ErrLine(ErrorLine(service, WindowsFailure(error.ErrorCode)));
    return static_cast<int>(error.ErrorCode);
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, the base of bad_alloc, which
    // would otherwise take it and report an internal error.
    ErrLine(ErrorLine(service, WindowsFailure(ERROR_NOT_ENOUGH_MEMORY)));
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception& error) {
    const std::string what = error.what();
    ErrLine(
        ErrorLine(service, Failure(ERROR_INTERNAL_ERROR, std::wstring(what.begin(), what.end()))));
    return ERROR_INTERNAL_ERROR;
  }
}

}  // namespace ctl
