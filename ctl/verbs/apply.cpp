// apply: makes each service of a document exactly as described, creating the missing ones, and
// says what it changed. The whole document is checked before anything changes; a service that
// fails part-way is put back as it was.
#include <memory>
#include <set>

#include "ctl/service/configure.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "ctl/service/service_document.h"
#include "ctl/verbs/verbs.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

// A UTF-16 document takes up to two bytes for each of UTF-8's, and a byte order mark.
constexpr size_t kMaxReadBytes = 2 * json::kMaxDocumentBytes + 2;

[[noreturn]] void Invalid(const std::wstring& file, const std::wstring& text) {
  FailWith(ERROR_INVALID_DATA, Text("%1: %2", file, text));
}

std::string ReadAll(HANDLE file, const std::wstring& name) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    if (bytes.size() > kMaxReadBytes)
      Invalid(name, Text("a document larger than %1 bytes",
                         platform::DecimalText(json::kMaxDocumentBytes)));
    DWORD read = 0;
    if (!platform::Os().ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
      const DWORD error = platform::Os().GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;  // the writer's end of a pipe closed
      FailWith(error, Text("cannot read %1", name));
    }
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return bytes;
}

// The document's text as UTF-8: a file saved as UTF-16 (with its byte order mark, as
// Windows PowerShell's redirection writes it) is converted.
std::string DocumentText(const std::wstring& file) {
  std::string bytes;
  if (file == L"-") {
    bytes = ReadAll(platform::Admin().GetStdHandle(STD_INPUT_HANDLE), L"standard input");
  } else {
    platform::UniqueFileHandle handle(platform::Os().CreateFileW(
        file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) FailLast(Text("cannot open %1", file));
    bytes = ReadAll(handle.Get(), file);
  }
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
  // Refused as bad UTF-8 is: a last byte without its pair, half a surrogate pair.
  if (bytes.size() % 2 != 0) Invalid(file, L"UTF-16 text of an odd number of bytes");
  std::wstring text((bytes.size() - 2) / sizeof(wchar_t), L'\0');
  bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * sizeof(wchar_t), 2);
  size_t line = 1;
  for (size_t at = 0; at < text.size(); ++at) {
    const wchar_t unit = text[at];
    if (unit == L'\n') ++line;
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
      ++at;
      continue;
    }
    if (high || low)
      Invalid(file, Text("UTF-16 text with half a surrogate pair at line %1",
                         platform::DecimalText(line)));
  }
  return ToUtf8(text);
}

struct Plan {
  Command wanted;
  bool created = false;
  Command stored;  // an existing service's configuration before the change
  std::vector<MemberChange> changes;
};

std::vector<Plan> PlanDocument(const json::Node& document, const std::wstring& file,
                               SC_HANDLE manager) {
  if (document.kind != json::Node::Kind::Object || !document.Has(L"services") ||
      document[L"services"].kind != json::Node::Kind::Array)
    Invalid(file, L"the document is an object whose member services lists the services");
  for (const auto& member : document.members)
    if (member.first != L"services") Invalid(file, Text("no such member: %1", member.first));
  std::vector<Plan> plans;
  // Service names as the SCM compares them, without regard to case; a set, so that a document
  // of many services is checked in n log n, not pairwise.
  struct IgnoringCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
  };
  std::set<std::wstring, IgnoringCase> named;
  for (const auto& service : document[L"services"].items) {
    Plan plan;
    try {
      plan.wanted = CommandFromDocument(service);
    } catch (const UsageError& error) {
      Invalid(file, error.Text);
    }
    const std::wstring& name = plan.wanted.service;
    if (!named.insert(name).second) Invalid(file, Text("%1: named twice", Printable(name)));
    UniqueService opened(
        platform::Admin().OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG));
    if (!opened) {
      const DWORD error = platform::Os().GetLastError();
      if (error != ERROR_SERVICE_DOES_NOT_EXIST)
        FailWith(error, Text("%1: cannot open it", Printable(name)));
      plan.created = true;
      if (plan.wanted.program.empty())
        Invalid(file, Text("%1: a new service needs its program", Printable(name)));
      MakeBinaryPath(plan.wanted);  // the host must exist
    } else {
      plan.stored = ReadServiceCommand(opened.Get(), name);
      // A program given without its arguments keeps the stored arguments, as every member the
      // document leaves out of the service's own settings is kept.
      if (service.Has(L"program") && !service.Has(L"arguments") && !plan.stored.program.empty()) {
        plan.wanted.program.resize(1);
        plan.wanted.program.insert(plan.wanted.program.end(), plan.stored.program.cbegin() + 1,
                                   plan.stored.program.cend());
      }
      plan.changes = CompareDocuments(DocumentFor(plan.stored), DocumentFor(plan.wanted));
      for (const auto& change : plan.changes)
        if (change.member == L"host") MakeBinaryPath(plan.wanted);
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

// Runs install or set with their own report held back (their warnings still go to standard
// error).
void RunQuietly(int (*verb)(const Command&), const Command& command) {
  HeldOutput held;
  verb(command);
}

// Puts a service back as it was before the changes; what cannot be put back is said.
std::wstring Undo(const Plan& plan) {
  std::vector<MemberChange> changes = plan.changes;
  bool account_left = false;
  for (auto change = changes.begin(); change != changes.end();) {
    // Putting back an account with a password would ask for that password again.
    if (change->member == L"account" && ResolveAccount(*plan.stored.account).needs_password) {
      account_left = true;
      change = changes.erase(change);
    } else {
      ++change;
    }
  }
  try {
    RunQuietly(Set, SetCommandFor(plan.wanted.service, changes, plan.stored));
  } catch (const Failure& failure) {
    return Text("; putting its settings back failed too: %1", failure.Text);
  }
  return account_left ? L"; its changes were undone except the account" : L"; its changes were undone";
}

}  // namespace

int Apply(const Command& command) {
  json::Node document;
  try {
    document = json::Parse(DocumentText(command.file));
  } catch (const json::SyntaxError& error) {
    const std::string what = error.what();
    Invalid(command.file, std::wstring(what.begin(), what.end()));
  }
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  const std::vector<Plan> plans = PlanDocument(document, command.file, manager.Get());

  std::unique_ptr<HeldOutput> held;
  if (command.json) held = std::make_unique<HeldOutput>();
  json::Value services = json::Value::MakeArray();
  bool changed = false;
  std::wstring applied;
  for (const Plan& plan : plans) {
    const std::wstring& name = plan.wanted.service;
    const std::wstring shown = Printable(name);
    json::Value changes = json::Value::MakeArray();
    if (plan.created) {
      OutLine(Text("%1: created", shown));
    } else if (plan.changes.empty()) {
      OutLine(Text("%1: unchanged", shown));
    }
    for (const auto& change : plan.changes) {
      OutLine(Text("%1: %2 %3 -> %4", shown, change.member, ShortText(change.from),
                   ShortText(change.to)));
      json::Value entry = json::Value::MakeObject();
      entry[L"setting"] = change.member;
      entry[L"from"] = change.from;
      entry[L"to"] = change.to;
      changes.Append(std::move(entry));
    }
    changed |= plan.created || !plan.changes.empty();
    if (!command.what_if && (plan.created || !plan.changes.empty())) {
      try {
        try {
          if (plan.created)
            RunQuietly(Install, plan.wanted);  // a failed install deletes what it made
          else
            RunQuietly(Set, SetCommandFor(name, plan.changes, plan.wanted));
        } catch (const platform::EOSError& error) {
          throw WindowsFailure(error.ErrorCode);
        }
      } catch (const Failure& failure) {
        const std::wstring undone =
            plan.created ? L"; it was not created" : Undo(plan);
        throw Failure(failure.Code, Text("%1: %2%3 (applied before it: %4)", shown,
                                         failure.Text, undone,
                                         applied.empty() ? L"none" : applied.c_str()));
      }
    }
    if (!applied.empty()) applied += L", ";
    applied += shown;
    json::Value entry = json::Value::MakeObject();
    entry[L"name"] = name;
    entry[L"created"] = plan.created;
    entry[L"changes"] = std::move(changes);
    services.Append(std::move(entry));
  }
  if (held) {
    held.reset();
    json::Value result = json::Value::MakeObject();
    result[L"changed"] = changed;
    result[L"services"] = std::move(services);
    Out(result.Serialize());
  }
  return 0;
}

}  // namespace ctl
