// The self-test's checks as the administrator sees them: each runs within a time limit and ends
// in one line, PASS, FAIL (the step that failed, with the system's text and code) or SKIP (why),
// or with --json one entry of the document written at the end.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ctl/cli/json.h"
#include "ctl/cli/text_format.h"

namespace ctl::selftest {

enum class Outcome { Pass, Fail, Skip };

struct CheckResult {
  Outcome outcome = Outcome::Pass;
  std::wstring detail;
};
inline CheckResult Pass(std::wstring detail = {}) { return {Outcome::Pass, std::move(detail)}; }
inline CheckResult Fail(std::wstring detail) { return {Outcome::Fail, std::move(detail)}; }
inline CheckResult Skip(std::wstring reason) { return {Outcome::Skip, std::move(reason)}; }
// A fixed text, kept narrow (half the bytes of a wide literal) and made wide in one place.
// TextFormat<0>: checked when compiled to be ASCII with no numbered piece.
using FixedText = TextFormat<0>;
CheckResult Pass(FixedText detail);
CheckResult Fail(FixedText detail);
CheckResult Skip(FixedText reason);

// A callable lent for the length of one call (a check, a wait's condition). Unlike std::function
// it neither copies nor owns it: no management code per lambda, nothing to destroy at the call.
template <typename Signature>
class BorrowedCall;
template <typename Result, typename... Arguments>
class BorrowedCall<Result(Arguments...)> {
 public:
  template <typename Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, BorrowedCall>)
  BorrowedCall(Callable&& callable)  // implicit, as std::function's
      : callable_(&callable), call_([](const void* callable, Arguments... arguments) -> Result {
          return (*static_cast<const std::remove_reference_t<Callable>*>(callable))(
              std::forward<Arguments>(arguments)...);
        }) {}
  Result operator()(Arguments... arguments) const {
    return call_(callable_, std::forward<Arguments>(arguments)...);
  }

 private:
  const void* callable_;
  Result (*call_)(const void*, Arguments...);
};

// A check's time limit, for the waits inside it.
class Limit {
 public:
  explicit Limit(DWORD milliseconds);
  bool Passed() const;
  DWORD Milliseconds() const { return milliseconds_; }
  // Sleeps a poll's interval (never past the limit); throws Interrupted when the user asked to
  // stop.
  void Pause(DWORD milliseconds = 100) const;
  // Polls until Done() is true (true) or the limit passes (false).
  bool WaitFor(BorrowedCall<bool()> done, DWORD interval = 100) const;

 private:
  DWORD milliseconds_;
  ULONGLONG end_;
};

struct CheckLine {
  std::wstring name;
  Outcome outcome = Outcome::Pass;
  std::wstring detail;
  ULONGLONG milliseconds = 0;
};

class CheckRunner {
 public:
  explicit CheckRunner(bool json) : json_(json) {}

  // Runs one check. A Failure or a Windows error it throws is its FAIL; a check that returns
  // after its limit fails for that, whatever it found. Interrupted is recorded, then passed on.
  // Interruptible false: a Ctrl+C does not end it (the removal).
  Outcome Run(FixedText name, DWORD limit_milliseconds,
              BorrowedCall<CheckResult(const Limit&)> check, bool interruptible = true);
  // A check that cannot run here, or whose prerequisite failed.
  void Skip(FixedText name, FixedText reason);

  const std::vector<CheckLine>& Lines() const { return lines_; }
  bool AnyFailed() const;
  // The JSON document, or the summary line; extra members (e.g. "kept") go into the document.
  void Finish(const std::vector<std::pair<std::wstring, json::Value>>& extra = {}) const;

 private:
  void Record(CheckLine line);
  bool json_;
  std::vector<CheckLine> lines_;
};

// "PASS  name (12 ms): detail" and the like.
std::wstring FormatLine(const CheckLine& line);
const wchar_t* OutcomeName(Outcome outcome);  // "pass", "fail", "skip"

}  // namespace ctl::selftest
