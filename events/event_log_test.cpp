// Writing one event through the seam, the limits of output trouble events, and the texts that
// go into the inserts.
#include <gtest/gtest.h>

#include <string>

#include "events/event_log.h"
#include "events/event_texts.h"
#include "events/messages.h"
#include "events/output_trouble_events.h"
#include "testing/event_recorder.h"

namespace {

using testing_support::EventRecorder;

// The empty insert in the middle has to arrive as well: if it were dropped, "c" would move from %3
// to %2.
TEST(WriteEvent, ReportsTheEventUnderTheSourceAndReleasesTheSource) {
  EventRecorder os;
  platform::ScopedWinApi scope(os);
  EXPECT_TRUE(events::WriteEvent(L"MyApp", {EVENTLOG_WARNING_TYPE, 300, {L"a", L"", L"c"}}));
  const auto written = os.Events();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].source, L"MyApp");
  EXPECT_EQ(written[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(written[0].id, 300u);
  EXPECT_EQ(written[0].inserts, (std::vector<std::wstring>{L"a", L"", L"c"}));
  EXPECT_EQ(os.OpenSources(), 0u);
  EXPECT_TRUE(os.LocalOnly());
}

TEST(WriteEvent, AnInsertLongerThanTheLogTakesIsCutNotRefused) {
  EventRecorder os;
  platform::ScopedWinApi scope(os);
  // 40000 characters are 8161 more than the limit of 31839, so the cut must really happen.
  const std::wstring path(40000, L'p');
  EXPECT_TRUE(events::WriteEvent(L"MyApp", {EVENTLOG_ERROR_TYPE, 101, {path, L"t", L"2"}}));
  ASSERT_EQ(os.Events().size(), 1u);
  EXPECT_EQ(os.Events()[0].inserts[0].size(), events::kMaxInsertLength);
}

// The first pass refuses the registration, so there is no source to release. The second refuses
// the report after the source was opened, which is where a missing release would show.
TEST(WriteEvent, ARefusalIsAnsweredWithFalseAndLeavesNoSourceOpen) {
  for (const bool refuse_register : {true, false}) {
    EventRecorder os;
    (refuse_register ? os.refuse_register : os.refuse_report) = ERROR_ACCESS_DENIED;
    platform::ScopedWinApi scope(os);
    EXPECT_FALSE(events::WriteEvent(L"MyApp", {EVENTLOG_ERROR_TYPE, 100, {L"x"}}));
    EXPECT_TRUE(os.Events().empty());
    EXPECT_EQ(os.OpenSources(), 0u);
  }
}

// All steps run against one limiter, so their order matters: what a row expects depends on the
// rows before it.
TEST(TroubleLimiter, OneEventPerFilePerHourCarryingTheCountAndBytesSinceTheLast) {
  events::TTroubleLimiter limiter;
  const auto trouble = [](const wchar_t* file, unsigned long long bytes) {
    return output::Trouble{output::TroubleKind::WriteRefused, file, ERROR_DISK_FULL, bytes};
  };
  // The time is an argument of Admit, so the test moves through hours without waiting.
  constexpr ULONGLONG hour = events::TTroubleLimiter::kInterval;
  // The last two fields are compared only where write is true; in the other rows their zeros mean
  // nothing.
  struct Step {
    const wchar_t* file;
    unsigned long long bytes;
    ULONGLONG now;
    bool write;
    unsigned long long troubles, dropped;
  } steps[] = {
      {L"a.log", 100, 1000, true, 1, 100},             // the first is written at once
      {L"a.log", 50, 2000, false, 0, 0},               // then counted
      {L"b.log", 7, 2500, true, 1, 7},                 // another file has its own hour
      {L"a.log", 25, 1000 + hour - 1, false, 0, 0},    // still within the hour
      {L"a.log", 5, 1000 + hour, true, 3, 80},         // the hour is over: all since the last
      {L"a.log", 1, 1000 + hour + 10, false, 0, 0},    // and a new hour begins there
      {L"a.log", 1, 1000 + 3 * hour, true, 2, 2},
  };
  // The fifth step is written with 3 troubles and 50 + 25 + 5 = 80 bytes: both held-back a.log
  // troubles and its own, without the 7 bytes of b.log. The last step adds the one held back after
  // that, giving 2 and 2.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    const auto decision = limiter.Admit(trouble(step.file, step.bytes), step.now);
    EXPECT_EQ(decision.Write, step.write);
    if (!step.write) continue;
    EXPECT_EQ(decision.Troubles, step.troubles);
    EXPECT_EQ(decision.BytesDropped, step.dropped);
  }
}

// The same trouble is reported three times: before a source is set, after it, and again within the
// hour. Only the middle report may reach the log.
TEST(OutputTroubleEvents, WrittenUnderTheSourceOnlyOnceItIsSet) {
  EventRecorder os;
  platform::ScopedWinApi scope(os);
  const output::Trouble rotation{output::TroubleKind::RotationRefused, L"C:\\x\\first.log",
                                 ERROR_SHARING_VIOLATION, 0};
  events::ReportOutputTrouble(rotation);
  EXPECT_EQ(os.Registrations(), 0) << "no source yet: nothing is written";
  events::SetOutputTroubleSource(L"MyApp");
  events::ReportOutputTrouble(rotation);
  events::ReportOutputTrouble(rotation);  // within the hour
  // The source is kept outside this test's own objects, so it is cleared here lest later tests
  // write under it.
  events::SetOutputTroubleSource(L"");
  const auto written = os.Events();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].source, L"MyApp");
  EXPECT_EQ(written[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(written[0].id, static_cast<DWORD>(EVENT_OUTPUT_ROTATION_REFUSED));
  EXPECT_EQ(written[0].inserts[0], L"C:\\x\\first.log");
  // ERROR_SHARING_VIOLATION is 32, given in decimal. The count after it is 1, so the report made
  // without a source is not included.
  EXPECT_EQ(written[0].inserts[2], L"32");
  EXPECT_EQ(written[0].inserts[3], L"1");
}

TEST(EventTexts, ExitCodesAndDurations) {
  EXPECT_EQ(events::HexCode(0xC0000005), L"0xC0000005");
  EXPECT_EQ(events::HexCode(1), L"0x00000001");
  EXPECT_NE(events::ExitCodeMeaning(0xC00000FD).find(L"stack overflow"), std::wstring::npos);
  EXPECT_NE(events::ExitCodeMeaning(1).find(L"program's own"), std::wstring::npos)
      << "a small code is not taken for a Windows error";
  // This code has the status bits set, so it takes the path through ntdll's texts. Whatever comes
  // back, no unfilled insert may be left in it.
  EXPECT_EQ(events::ExitCodeMeaning(0xC0DE0001).find(L'%'), std::wstring::npos);
  const struct {
    ULONGLONG ms;
    const wchar_t* text;
  } durations[] = {{0, L"0 ms"},          {999, L"999 ms"},       {1000, L"1 s"},
                   {59999, L"59 s"},      {60000, L"1 min"},      {61000, L"1 min 1 s"},
                   {3600000, L"1 h"},     {3660000, L"1 h 1 min"}, {90000000, L"1 d 1 h"}};
  // The values sit on both sides of the unit changes: 59999 ms is cut to 59 s, not rounded up to a
  // minute, and a smaller unit of zero is left out.
  for (const auto& d : durations) EXPECT_EQ(events::DurationText(d.ms), d.text) << d.ms;
}

}  // namespace
