#include "host/health_board.h"

#include <aclapi.h>

#include <algorithm>

#include "platform/number_text.h"
#include "platform/object_security.h"
#include "platform/os_error.h"
#include "platform/service_sid.h"
#include "platform/win_api.h"

namespace host {

namespace {

// What a reader needs: map the view for reading, and read the owner to decide whether to
// believe it.
constexpr DWORD kReaderAccess = SECTION_QUERY | SECTION_MAP_READ | READ_CONTROL;

launch::CheckFigures FiguresOf(const CheckResult& result) {
  launch::CheckFigures figures;
  platform::Os().GetSystemTimeAsFileTime(&figures.At);
  switch (result.Outcome) {
    case CheckResult::Kind::Passed: figures.Outcome = launch::CheckOutcome::Passed; break;
    case CheckResult::Kind::Failed: figures.Outcome = launch::CheckOutcome::Failed; break;
    case CheckResult::Kind::TimedOut: figures.Outcome = launch::CheckOutcome::TimedOut; break;
    case CheckResult::Kind::NotStarted: figures.Outcome = launch::CheckOutcome::NotStarted; break;
  }
  figures.Code = result.Code;
  figures.TimeoutSeconds = result.TimeoutSeconds;
  return figures;
}

void Say(const std::wstring& text) {
  platform::Os().OutputDebugStringW((L"vexKeplow: " + text + L"\n").c_str());
}

// A group the token may name as an object's owner.
bool MayOwnAs(const platform::TokenSids& token, const platform::Sid& sid) {
  return std::any_of(token.Groups.begin(), token.Groups.end(), [&](const auto& group) {
    return group.first == sid && (group.second & SE_GROUP_OWNER) != 0 &&
           (group.second & SE_GROUP_USE_FOR_DENY_ONLY) == 0;
  });
}

bool SameSid(PSID sid, const platform::Sid& expected) {
  return sid != nullptr && ::IsValidSid(sid) && ::GetLengthSid(sid) == expected.size() &&
         std::equal(expected.begin(), expected.end(), static_cast<const BYTE*>(sid));
}

struct LocalDescriptor {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~LocalDescriptor() {
    if (descriptor != nullptr) platform::Os().LocalFree(descriptor);
  }
};

}  // namespace

BoardWriter ChooseBoardWriter(const std::wstring& Service, const platform::TokenSids& Token) {
  const platform::Sid service_sid = platform::ServiceSidBytes(Service);
  if (Token.User == service_sid || MayOwnAs(Token, service_sid)) return {service_sid, true};
  const platform::Sid administrators = platform::WellKnownSid(WinBuiltinAdministratorsSid);
  if (MayOwnAs(Token, administrators)) return {administrators, true};
  return {Token.User, false};
}

std::vector<platform::AccessGrant> BoardGrants(const platform::Sid& Writer) {
  // TObjectSecurity keeps the first grant of an account: a writer that is Administrators keeps
  // its full access.
  return {{Writer, SECTION_ALL_ACCESS},
          {platform::WellKnownSid(WinLocalSystemSid), kReaderAccess},
          {platform::WellKnownSid(WinBuiltinAdministratorsSid), kReaderAccess}};
}

std::wstring ForeignBoardReason(PSID Owner, const ACL* Dacl, const platform::Sid& Writer) {
  if (!SameSid(Owner, Writer)) return L"owned by someone else";
  // The DACL this host would give it, each account once, in order.
  std::vector<platform::AccessGrant> expected;
  for (const platform::AccessGrant& grant : BoardGrants(Writer))
    if (std::none_of(expected.begin(), expected.end(),
                     [&](const auto& earlier) { return earlier.Account == grant.Account; }))
      expected.push_back(grant);
  if (Dacl == nullptr) return L"open to everyone (no DACL)";
  if (Dacl->AceCount != expected.size()) return L"with a DACL this host does not give it";
  for (DWORD i = 0; i < Dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(const_cast<ACL*>(Dacl), i, &raw)) return L"with a DACL that cannot be read";
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || ace->Mask != expected[i].Access ||
        !SameSid(const_cast<DWORD*>(&ace->SidStart), expected[i].Account))
      return L"with a DACL this host does not give it";
  }
  return {};
}

std::unique_ptr<THealthBoard> THealthBoard::Create(const std::wstring& Service) {
  using platform::Os;
  const std::wstring name = launch::HealthBoardName(Service);
  try {
    // The writer owns it and alone may change it; SYSTEM and Administrators (vexKeplowctl)
    // read. The owner is named outright: the token's default owner may be a group or the
    // account, which other services of a shared account hold as well.
    const BoardWriter writer = ChooseBoardWriter(Service, platform::ProcessTokenSids());
    platform::TObjectSecurity security(BoardGrants(writer.Owner));
    security.SetOwner(writer.Owner);
    platform::UniqueKernelHandle section(
        Os().CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                sizeof(launch::HealthBoardLayout), name.c_str()));
    if (!section) {
      const DWORD error = Os().GetLastError();
      // The name is taken by a section that does not admit this service to write.
      if (error == ERROR_ACCESS_DENIED) {
        Say(name + L" exists already, made by someone else: no health board");
        return nullptr;
      }
      throw platform::EOSError(error);
    }
    const bool existed = Os().GetLastError() == ERROR_ALREADY_EXISTS;
    if (existed) {
      if (!writer.Exclusive) {
        Say(name + L" exists already, and under this account it cannot be told from one "
                   L"someone else made: no health board");
        return nullptr;
      }
      LocalDescriptor memory;
      PSID owner = nullptr;
      PACL dacl = nullptr;
      const DWORD error = Os().GetSecurityInfo(
          section.Get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &owner, nullptr, &dacl, nullptr, &memory.descriptor);
      if (error != ERROR_SUCCESS) throw platform::EOSError(error);
      const std::wstring foreign = ForeignBoardReason(owner, dacl, writer.Owner);
      if (!foreign.empty()) {
        Say(name + L" exists already, " + foreign + L": no health board");
        return nullptr;
      }
    }
    // A board left by a host whose layout was smaller cannot hold this one: the view then
    // fails, and this start runs without a board.
    void* view = Os().MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0,
                                    sizeof(launch::HealthBoardLayout));
    if (view == nullptr) platform::ThrowLastError();
    std::unique_ptr<THealthBoard> board(new THealthBoard(
        std::move(section), static_cast<launch::HealthBoardLayout*>(view)));
    // The version, and for a board taken over, none of the earlier host's figures.
    board->Publish();
    if (existed) Say(name + L" was left by an earlier start of this service: taken over");
    return board;
  } catch (const platform::EOSError& error) {
    Say(name + L" cannot be made (" + platform::DecimalText(error.ErrorCode) + L"): no health board");
    return nullptr;
  }
}

THealthBoard::THealthBoard(platform::UniqueKernelHandle Section, launch::HealthBoardLayout* View)
    : section_(std::move(Section)), view_(View) {}

THealthBoard::~THealthBoard() { platform::Os().UnmapViewOfFile(view_); }

void THealthBoard::PublishCheck(const CheckResult& Result, DWORD FailuresInRow) {
  figures_.LastCheck = FiguresOf(Result);
  figures_.FailuresInRow = FailuresInRow;
  Publish();
}

void THealthBoard::PublishMemory(ULONGLONG CommittedBytes) {
  figures_.CommittedBytes = CommittedBytes;
  Publish();
}

void THealthBoard::PublishGate(const CheckResult& Result) {
  figures_.Gate = FiguresOf(Result);
  Publish();
}

void THealthBoard::PublishProgram(DWORD ProcessId) {
  figures_.ProgramProcessId = ProcessId;
  figures_.NextStartAt = FILETIME{};  // started: no start is waited for any more
  Publish();
}

void THealthBoard::PublishEnd(DWORD Restarts, std::optional<DWORD> Code, const FILETIME& EndedAt,
                              std::optional<FILETIME> NextStart) {
  figures_.Restarts = Restarts;
  figures_.LastEndKnown = Code ? 1 : 2;
  figures_.LastEndCode = Code.value_or(0);
  figures_.LastEndAt = EndedAt;
  figures_.NextStartAt = NextStart.value_or(FILETIME{});
  if (NextStart) figures_.ProgramProcessId = 0;  // no program runs while the host waits
  Publish();
}

void THealthBoard::Publish() { launch::WriteHealthFigures(*view_, figures_); }

}  // namespace host
