// The host's side of the health board (launch/health_board.h): made only when a health check,
// the memory ceiling or the start gate is configured, and written as their results come.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "host/check_run.h"
#include "launch/health_board.h"
#include "platform/unique_handle.h"

namespace host {

class THealthBoard {
 public:
  // The board of Service, or nullptr when it cannot be made, or when an object of that name
  // already exists: the host never writes into a section that someone else made. Either way
  // one debugger line says why, and the service runs on without a board.
  static std::unique_ptr<THealthBoard> Create(const std::wstring& Service);
  ~THealthBoard();
  THealthBoard(const THealthBoard&) = delete;
  THealthBoard& operator=(const THealthBoard&) = delete;

  void PublishCheck(const CheckResult& Result, DWORD FailuresInRow);
  void PublishMemory(ULONGLONG CommittedBytes);
  void PublishGate(const CheckResult& Result);

 private:
  THealthBoard(platform::UniqueKernelHandle Section, launch::HealthBoardLayout* View);
  void Publish();

  platform::UniqueKernelHandle section_;
  launch::HealthBoardLayout* view_;
  launch::HealthFigures figures_;
};

}  // namespace host
