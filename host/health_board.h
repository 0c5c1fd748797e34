// The host's side of the health board (launch/health_board.h): made only when a health check,
// the memory ceiling or the start gate is configured, and written as their results come.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/check_run.h"
#include "launch/health_board.h"
#include "platform/object_security.h"
#include "platform/unique_handle.h"

namespace host {

// Who owns and writes the board: the service's own SID when the token may name it as owner
// (the SCM gives it SE_GROUP_OWNER; a virtual account is that SID), else Administrators when
// the token may name that group (LocalSystem, an elevated administrator, every process under
// Wine), else the token's user (a service whose SID type is none under another account).
// Exclusive: no process outside this service, SYSTEM and Administrators can make an object
// with that owner, so a board with it that an earlier host left may be taken over.
struct BoardWriter {
  platform::Sid Owner;
  bool Exclusive = false;
};
BoardWriter ChooseBoardWriter(const std::wstring& Service, const platform::TokenSids& Token);

// The board's DACL, in order: the writer, full access; SYSTEM and Administrators, reading.
std::vector<platform::AccessGrant> BoardGrants(const platform::Sid& Writer);

// Empty when a board that exists already has exactly the owner and DACL that this host would
// give it (one made by an earlier host of this service, perhaps held open by a reader); else
// why it is someone else's.
std::wstring ForeignBoardReason(PSID Owner, const ACL* Dacl, const platform::Sid& Writer);

class THealthBoard {
 public:
  // The board of Service, or nullptr when it cannot be made, or when an object of that name
  // exists and is not one this service left (the host never writes into a section that someone
  // else made). A board that an earlier host of this service left is taken over and starts
  // anew. Either way one debugger line says why, and the service runs on without a board.
  static std::unique_ptr<THealthBoard> Create(const std::wstring& Service);
  ~THealthBoard();
  THealthBoard(const THealthBoard&) = delete;
  THealthBoard& operator=(const THealthBoard&) = delete;

  void PublishCheck(const CheckResult& Result, DWORD FailuresInRow);
  void PublishMemory(ULONGLONG CommittedBytes);
  void PublishGate(const CheckResult& Result);
  void PublishProgram(DWORD ProcessId);
  // With ProgramRestart: the program's end (Code nullopt when it could not be read) and, when
  // it is to start again, when (NextStart nullopt: no start is waited for).
  void PublishEnd(DWORD Restarts, std::optional<DWORD> Code, const FILETIME& EndedAt,
                  std::optional<FILETIME> NextStart);

 private:
  THealthBoard(platform::UniqueKernelHandle Section, launch::HealthBoardLayout* View);
  void Publish();

  platform::UniqueKernelHandle section_;
  launch::HealthBoardLayout* view_;
  launch::HealthFigures figures_;
};

}  // namespace host
