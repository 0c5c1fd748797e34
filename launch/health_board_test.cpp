/*
 * Exercises the board's write and read on a layout held on the stack, so no named section is
 * needed. FiguresNumbered puts one number into several members, and a copy whose members disagree
 * is thereby known as torn. Where a test needs a writer that ended half-way or a board of another
 * version, it makes a real write first and then changes Sequence or Version by hand. One test runs
 * writer and reader on two threads; the rest need only one.
 */
#include "launch/health_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using launch::CheckOutcome;
using launch::HealthBoardLayout;
using launch::HealthFigures;

HealthFigures FiguresNumbered(DWORD n) {
  HealthFigures figures;
  figures.LastCheck.Outcome = CheckOutcome::Failed;
  figures.LastCheck.Code = n;
  figures.LastCheck.At.dwLowDateTime = n;
  figures.FailuresInRow = n;
  // Widened before the shift: from 4096 on, the result no longer fits in 32 bits, and a DWORD
  // would lose its upper part.
  figures.CommittedBytes = ULONGLONG{n} << 20;
  figures.Gate.Code = n;
  return figures;
}

TEST(HealthBoard, AReaderGetsAWholeCopyOrNothing) {
  HealthBoardLayout board = {};
  EXPECT_FALSE(launch::ReadHealthFigures(board)) << "never written: no version";

  launch::WriteHealthFigures(board, FiguresNumbered(4));
  const auto read = launch::ReadHealthFigures(board);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->FailuresInRow, 4u);
  EXPECT_EQ(read->CommittedBytes, ULONGLONG{4} << 20);

  // The write took Sequence from 0 through 1 to 2, so this makes it 3. The reader finds it odd at
  // every try and gives up with nullopt.
  board.Sequence = board.Sequence + 1;  // a writer that ended half-way
  EXPECT_FALSE(launch::ReadHealthFigures(board));
}

TEST(HealthBoard, AWriterTakingOverAHalfWrittenBoardNeverLetsAReaderTakeATornCopy) {
  // An earlier host ended in the middle of a write; a reader holds the board meanwhile.
  HealthBoardLayout board = {};
  launch::WriteHealthFigures(board, FiguresNumbered(1));
  // The first write left Sequence at 2, so this is 3, the value a writer holds while it copies.
  const LONG half_written = board.Sequence + 1;
  board.Sequence = half_written;
  board.Figures.FailuresInRow = 99;  // the torn part
  // A reader that read the sequence just before the new host's write began.
  const LONG seen_by_reader = board.Sequence;
  // Finding 3, the writer goes on to 5 while writing and ends at 6. Neither the 3 a reader saw
  // during the torn write nor the 2 from before it comes back, so a copy begun at either value
  // fails the reader's second look at Sequence.
  launch::WriteHealthFigures(board, FiguresNumbered(2));
  EXPECT_EQ(board.Sequence & 1, 0) << "whole again";
  EXPECT_NE(board.Sequence, seen_by_reader);
  EXPECT_NE(board.Sequence, half_written - 1) << "not the value before the torn write";
  const auto read = launch::ReadHealthFigures(board);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->FailuresInRow, 2u);
}

TEST(HealthBoard, ReadsTheMembersEachVersionHas) {
  // Version 1 (hosts before the program's id was published) ends before ProgramProcessId; a
  // later version only adds members after it.
  struct Case {
    DWORD version;
    bool has_program, has_restarts;
  } cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {7, true, true}};
  // Version 7 stands for a board newer than this reader: FigureBytes gives it the whole of
  // HealthFigures, as for version 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    HealthBoardLayout board = {};
    HealthFigures figures = FiguresNumbered(5);
    figures.ProgramProcessId = 4242;
    figures.Restarts = 9;
    figures.NextStartAt = {1, 2};
    launch::WriteHealthFigures(board, figures);
    // WriteHealthFigures stamps its own version and copies every member, so the version is changed
    // afterwards. The later members thus hold real values in the board, and a reader that copied
    // too much would return 4242 or 9 where the defaults are expected.
    board.Version = c.version;
    DWORD version = 0;
    const auto read = launch::ReadHealthFigures(board, &version);
    ASSERT_TRUE(read);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(read->Gate.Code, 5u);
    EXPECT_EQ(read->ProgramProcessId, c.has_program ? 4242u : 0u);
    EXPECT_EQ(read->Restarts, c.has_restarts ? 9u : 0u) << "version 2 ends before Restarts";
    EXPECT_EQ(read->NextStartAt.dwHighDateTime, c.has_restarts ? 2u : 0u);
  }
  HealthBoardLayout made = {};
  EXPECT_FALSE(launch::ReadHealthFigures(made)) << "made, never written: no version";
}

TEST(HealthBoard, TheNameIsTheSameHoweverTheServiceIsTyped) {
  for (const wchar_t* typed : {L"MyApp", L"myapp", L"MYAPP", L"mYaPP"})
    EXPECT_EQ(launch::HealthBoardName(typed), L"Global\\vexKeplow.MYAPP.health") << typed;
  // Beyond ASCII, as the service SID upper-cases it.
  EXPECT_EQ(launch::HealthBoardName(L"d\u00e9p\u00f4t"), launch::HealthBoardName(L"D\u00c9P\u00d4T"));
}

TEST(HealthBoard, ReadsDuringWritesAreNeverTorn) {
  HealthBoardLayout board = {};
  // Written once before the thread starts, so the board has a version and a nullopt in the loop
  // below can only mean that every try met a write.
  launch::WriteHealthFigures(board, FiguresNumbered(0));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (DWORD n = 1; n < 200000; ++n) launch::WriteHealthFigures(board, FiguresNumbered(n));
    done = true;
  });
  int whole = 0;
  while (!done) {
    const auto read = launch::ReadHealthFigures(board);
    // Finding no pause between writes is allowed here; only a copy that mixes two writes is a
    // failure.
    if (!read) continue;
    const DWORD n = read->FailuresInRow;
    ASSERT_EQ(read->LastCheck.Code, n);
    ASSERT_EQ(read->LastCheck.At.dwLowDateTime, n);
    ASSERT_EQ(read->CommittedBytes, ULONGLONG{n} << 20);
    ASSERT_EQ(read->Gate.Code, n);
    ++whole;
  }
  writer.join();
  // Had every read come back empty, the loop would have compared nothing and the test would prove
  // nothing.
  EXPECT_GT(whole, 0);
}

TEST(HealthBoard, DescribesEachOutcome) {
  struct Case {
    CheckOutcome outcome;
    DWORD code, timeout;
    std::wstring text;
  } cases[] = {
      {CheckOutcome::None, 0, 0, L"none yet"},
      {CheckOutcome::Passed, 0, 0, L"exit code 0"},
      {CheckOutcome::Failed, 7, 0, L"exit code 7"},
      {CheckOutcome::TimedOut, 0, 10, L"no answer within 10 s, ended with what it started"},
  };
  for (const auto& c : cases) {
    launch::CheckFigures check;
    check.Outcome = c.outcome;
    check.Code = c.code;
    check.TimeoutSeconds = c.timeout;
    EXPECT_EQ(launch::DescribeCheck(check), c.text);
  }
  // Kept out of the table because the middle of this text is the system's own message, which
  // varies with the system's language. Only the fixed start and the code in brackets are compared;
  // ERROR_FILE_NOT_FOUND is 2.
  launch::CheckFigures not_started;
  not_started.Outcome = CheckOutcome::NotStarted;
  not_started.Code = ERROR_FILE_NOT_FOUND;
  const std::wstring text = launch::DescribeCheck(not_started);
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // prefix.
  EXPECT_EQ(text.rfind(L"could not be started: ", 0), 0u) << text;
  EXPECT_NE(text.find(L"(2)"), std::wstring::npos) << text;
}

}  // namespace
