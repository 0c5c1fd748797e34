/*
 * Runs the self-test's checks and turns each into a stored line. Run hands the check a Limit,
 * whose WaitFor and Pause do the waiting, then maps its result or exception to an outcome; Run and
 * Skip both end in Record, which prints at once in text mode. AnyFailed and Finish read the stored
 * lines, so Finish belongs after the last check. The limit is not enforced from outside: a check
 * has to return by itself, and Run measures it afterwards.
 */
#include "ctl/selftest/check_runner.h"

#include <algorithm>
#include <new>

#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/selftest/interruption.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/os_error.h"

namespace ctl::selftest {

Limit::Limit(DWORD milliseconds)
    : milliseconds_(milliseconds), end_(platform::Admin().GetTickCount64() + milliseconds) {}

bool Limit::Passed() const { return platform::Admin().GetTickCount64() >= end_; }

void Limit::Pause(DWORD milliseconds) const {
  const ULONGLONG now = platform::Admin().GetTickCount64();
  // Asked for 100 ms with 30 left, this sleeps 30. The test against end_ comes first because the
  // unsigned subtraction would wrap to a huge wait once the limit has passed.
  if (now < end_) platform::Admin().Sleep(static_cast<DWORD>(std::min<ULONGLONG>(milliseconds, end_ - now)));
  // Checked after the sleep, so a Ctrl+C that came during it is noticed on waking.
  ThrowIfInterrupted();
}

bool Limit::WaitFor(BorrowedCall<bool()> done, DWORD interval) const {
  for (;;) {
    // The condition is asked before the limit: even a limit of 0 gets one try, and so does the
    // moment after the last, shortened pause.
    if (done()) return true;
    if (Passed()) return false;
    Pause(interval);
  }
}

namespace {
std::wstring Wide(FixedText text) { return FormatText(text.Get(), {}); }
}  // namespace

CheckResult Pass(FixedText detail) { return {Outcome::Pass, Wide(detail)}; }
CheckResult Fail(FixedText detail) { return {Outcome::Fail, Wide(detail)}; }
CheckResult Skip(FixedText reason) { return {Outcome::Skip, Wide(reason)}; }

Outcome CheckRunner::Run(FixedText name, DWORD limit_milliseconds,
                         BorrowedCall<CheckResult(const Limit&)> check, bool interruptible) {
  const ULONGLONG started = platform::Admin().GetTickCount64();
  const Limit limit(limit_milliseconds);
  CheckResult result;
  try {
    if (interruptible) ThrowIfInterrupted();
    result = check(limit);
  } catch (const Interrupted&) {
    // Recorded before it is passed on, so that AnyFailed and Finish still count the check that was
    // cut short.
    Record({Wide(name), Outcome::Fail, L"interrupted (Ctrl+C or the console closing)",
            platform::Admin().GetTickCount64() - started});
    throw;
  } catch (const Failure& failure) {
    result = Fail(failure.Text);
  } catch (const UsageError& error) {
    result = Fail(error.Text);
  } catch (const platform::EOSError& error) {
    result = Fail(DescribeError(error.ErrorCode));
  } catch (const std::bad_alloc&) {
    result = Fail(DescribeError(ERROR_NOT_ENOUGH_MEMORY));
  }
  const ULONGLONG elapsed = platform::Admin().GetTickCount64() - started;
  // Exactly at the limit still counts as in time. A late Pass or Skip becomes a Fail that keeps
  // its detail in brackets, as in "ran past its time limit of 5000 ms (detail)"; a Fail keeps its
  // own text, which names the real cause.
  if (elapsed > limit_milliseconds && result.outcome != Outcome::Fail)
    result =
        Fail(Text("ran past its time limit of %1 ms%2", platform::DecimalText(limit_milliseconds),
                  result.detail.empty() ? std::wstring() : Text(" (%1)", result.detail)));
  Record({Wide(name), result.outcome, result.detail, elapsed});
  return result.outcome;
}

void CheckRunner::Skip(FixedText name, FixedText reason) {
  Record({Wide(name), Outcome::Skip, Wide(reason), 0});
}

void CheckRunner::Record(CheckLine line) {
  // Formatted before the move below empties the line.
  if (!json_) OutLine(FormatLine(line));
  lines_.push_back(std::move(line));
}

bool CheckRunner::AnyFailed() const {
  for (const auto& line : lines_)
    if (line.outcome == Outcome::Fail) return true;
  return false;
}

void CheckRunner::Finish(const std::vector<std::pair<std::wstring, json::Value>>& extra) const {
  long long counts[3] = {};
  // The outcome's value is the index (Pass 0, Fail 1, Skip 2), as it is for kLabels in FormatLine:
  // a new or reordered Outcome changes both arrays.
  for (const auto& line : lines_) ++counts[static_cast<int>(line.outcome)];
  if (!json_) {
    OutLine(Text("%1 passed, %2 failed, %3 skipped.", platform::DecimalText(counts[0]),
                 platform::DecimalText(counts[1]), platform::DecimalText(counts[2])));
    return;
  }
  json::Value checks = json::Value::MakeArray();
  for (const auto& line : lines_) {
    json::Value entry = json::Value::MakeObject();
    entry[L"name"] = line.name;
    entry[L"result"] = OutcomeName(line.outcome);
    entry[L"detail"] = line.detail;
    entry[L"milliseconds"] = static_cast<long long>(line.milliseconds);
    checks.Append(std::move(entry));
  }
  json::Value document = json::Value::MakeObject();
  document[L"checks"] = std::move(checks);
  document[L"passed"] = counts[0];
  document[L"failed"] = counts[1];
  document[L"skipped"] = counts[2];
  // Added last, so an extra member named like one above replaces it.
  for (const auto& [key, value] : extra) document[key] = value;
  OutLine(document.Serialize());
}

const wchar_t* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass:
      return L"pass";
    case Outcome::Fail:
      return L"fail";
    case Outcome::Skip:
      break;
  }
  return L"skip";
}

std::wstring FormatLine(const CheckLine& line) {
  static const wchar_t* const kLabels[] = {L"PASS", L"FAIL", L"SKIP"};
  std::wstring text = Text("%1  %2", kLabels[static_cast<int>(line.outcome)], line.name);
  if (line.outcome != Outcome::Skip)
    text += Text(" (%1 ms)", platform::DecimalText(line.milliseconds));
  if (!line.detail.empty()) text += Text(": %1", line.detail);
  return text;
}

}  // namespace ctl::selftest
