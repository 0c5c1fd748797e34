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

  board.Sequence = board.Sequence + 1;  // a writer that ended half-way
  EXPECT_FALSE(launch::ReadHealthFigures(board));
  board.Sequence = board.Sequence + 1;
  board.Version = launch::kHealthBoardVersion + 1;
  EXPECT_FALSE(launch::ReadHealthFigures(board)) << "a layout it does not know";
}

TEST(HealthBoard, ReadsDuringWritesAreNeverTorn) {
  HealthBoardLayout board = {};
  launch::WriteHealthFigures(board, FiguresNumbered(0));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (DWORD n = 1; n < 200000; ++n) launch::WriteHealthFigures(board, FiguresNumbered(n));
    done = true;
  });
  int whole = 0;
  while (!done) {
    const auto read = launch::ReadHealthFigures(board);
    if (!read) continue;
    const DWORD n = read->FailuresInRow;
    ASSERT_EQ(read->LastCheck.Code, n);
    ASSERT_EQ(read->LastCheck.At.dwLowDateTime, n);
    ASSERT_EQ(read->CommittedBytes, ULONGLONG{n} << 20);
    ASSERT_EQ(read->Gate.Code, n);
    ++whole;
  }
  writer.join();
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
  launch::CheckFigures not_started;
  not_started.Outcome = CheckOutcome::NotStarted;
  not_started.Code = ERROR_FILE_NOT_FOUND;
  const std::wstring text = launch::DescribeCheck(not_started);
  EXPECT_EQ(text.rfind(L"could not be started: ", 0), 0u) << text;
  EXPECT_NE(text.find(L"(2)"), std::wstring::npos) << text;
}

}  // namespace
