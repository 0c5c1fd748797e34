// The tool's parsers of outside input: apply's JSON reader and its document of a service, the
// tool's own command line, the output tail that start shows from the program's file, and the
// self-test's reading of the program's output and of the services an earlier run left.
#include <windows.h>
#include <shellapi.h>

#include <cmath>
#include <cwchar>
#include <optional>
#include <string>

#include "ctl/cli/command.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/json.h"
#include "ctl/cli/json_reader.h"
#include "ctl/selftest/output_lines.h"
#include "ctl/selftest/scratch.h"
#include "ctl/service/service_document.h"
#include "ctl/verbs/output_tail.h"
#include "testing/fuzz/fuzz_target.h"

namespace fuzz {

namespace {

using ctl::json::Node;

// A registry string or a command line ends at its first NUL: a text holding one is cut there.
// (The reader itself reads \u0000 as JSON allows; the document's conversion refuses it.)
void CheckCarriable(const std::wstring& text, const std::string& where) {
  Check(text.find(L'\0') == std::wstring::npos, where + " accepted holding a NUL");
}

// The node as the tool's writer would write it; false when it holds a number the writer
// cannot (it writes whole numbers only).
bool ToValue(const Node& node, ctl::json::Value& value) {
  switch (node.kind) {
    case Node::Kind::Null: value = nullptr; return true;
    case Node::Kind::Bool: value = node.flag; return true;
    case Node::Kind::Number:
      if (node.Number() != std::floor(node.Number()) || std::fabs(node.Number()) > 9e15) return false;
      value = static_cast<long long>(node.Number());
      return true;
    case Node::Kind::String: value = node.text; return true;
    case Node::Kind::Array:
      value = ctl::json::Value::MakeArray();
      for (const auto& item : node.items) {
        ctl::json::Value written;
        if (!ToValue(item, written)) return false;
        value.Append(std::move(written));
      }
      return true;
    case Node::Kind::Object:
      value = ctl::json::Value::MakeObject();
      for (const auto& [name, member] : node.members) {
        ctl::json::Value written;
        if (!ToValue(member, written)) return false;
        value[name] = std::move(written);
      }
      return true;
  }
  return false;
}

bool Same(const Node& a, const Node& b) {
  if (a.kind != b.kind || a.flag != b.flag || a.text != b.text ||
      a.items.size() != b.items.size() || a.members.size() != b.members.size())
    return false;
  if (a.kind == Node::Kind::Number && a.Number() != b.Number()) return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!Same(a.items[i], b.items[i])) return false;
  for (size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].first != b.members[i].first || !Same(a.members[i].second, b.members[i].second))
      return false;
  return true;
}

std::string Ascii(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Reads the document; nullopt-like false when it is refused, as it must be, with a position.
bool Read(const std::string& bytes, Node& node) {
  try {
    node = ctl::json::Parse(bytes);
    return true;
  } catch (const ctl::json::SyntaxError& error) {
    Check(error.Line >= 1 && error.Column >= 1, "a syntax error names its line and column");
    return false;
  }
}

void JsonReader(const std::string& bytes) {
  Node node;
  if (!Read(bytes, node)) return;
  // Only UTF-8 is read: bad bytes are refused, not replaced or skipped.
  Check(bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                             static_cast<int>(bytes.size()), nullptr, 0) > 0,
        "a document that is not UTF-8 accepted");
  // What the tool writes, the reader reads back the same: the document apply takes is the one
  // export writes.
  ctl::json::Value value;
  if (!ToValue(node, value)) return;
  for (const std::wstring& text : {value.Serialize(), value.Compact()}) {
    Check(text.find_first_not_of(std::wstring(L"\t\n\r ", 4) + [] {
      std::wstring printable;
      for (wchar_t c = 0x20; c < 0x7F; ++c) printable += c;
      return printable;
    }()) == std::wstring::npos, "the writer writes only printable ASCII");
    Node again;
    Check(Read(Ascii(text), again), "the reader refuses what the writer wrote");
    Check(Same(node, again), "written and read back, the document changed");
  }
}

void CheckCommandTexts(const ctl::Command& command) {
  auto check = [](const std::wstring& text, const char* what) { CheckCarriable(text, what); };
  check(command.service, "the service name");
  for (const auto* text : {&command.display_name, &command.description, &command.account,
                           &command.host})
    if (*text) check(**text, "a service setting");
  for (const auto& setting : command.values) check(setting.Text, "an optional value");
  for (const auto& entry : command.env) check(entry, "an environment entry");
  for (const auto& argument : command.program) check(argument, "the program or an argument");
  if (command.depends_on)
    for (const auto& name : *command.depends_on) check(name, "a dependency");
}

// One service's object of an apply document, turned into install's command.
void ServiceDocument(const std::string& bytes) {
  Node node;
  if (!Read(bytes, node) || node.kind != Node::Kind::Object) return;
  ctl::Command command;
  try {
    command = ctl::CommandFromDocument(node);
  } catch (const ctl::UsageError&) {
    return;
  }
  CheckCommandTexts(command);
}

// The tool's command line as Windows hands it to the tool: split by the system's rules.
void CommandLine(const std::string& bytes) {
  std::wstring line = L"vexKeplowctl " + Units(bytes);
  line.resize(line.find(L'\0') == std::wstring::npos ? line.size() : line.find(L'\0'));
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  if (argv == nullptr) return;
  std::vector<std::wstring> arguments(argv + 1, argv + count);
  LocalFree(argv);
  ctl::Command command;
  try {
    command = ctl::ParseCommand(arguments);
  } catch (const ctl::UsageError& error) {
    Check(!error.Text.empty(), "a usage error says what is wrong");
    return;
  }
  CheckCommandTexts(command);
  if (command.depends_on)
    for (const auto& name : *command.depends_on) Check(!name.empty(), "an empty dependency taken");
  for (const auto& entry : command.env) Check(!entry.empty(), "an empty environment entry taken");
  for (const auto& setting : command.values) {
    Check(setting.Value != nullptr, "a setting names its value");
    if (!setting.Clear && setting.Value->Kind != config::ValueKind::Text &&
        setting.Value->Kind != config::ValueKind::CommandLine &&
        setting.Value->Kind != config::ValueKind::TextList)
      Check(config::CheckNumber(*setting.Value, setting.Number).empty(),
            "a number outside its value's range was accepted");
  }
}

// The output tail start shows: whatever the file holds, at most so many short lines, and
// nothing that a console would take as a control.
void OutputTail(const std::string& bytes) {
  static const std::wstring path = [] {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"vexkeplow-fuzz-output-tail.log";
  }();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(file != INVALID_HANDLE_VALUE, "the scratch file for the output tail cannot be written");
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  Check(wrote && written == bytes.size(), "the scratch file for the output tail cannot be written");

  const ctl::OutputTail tail = ctl::ReadOutputTail(path);
  Check(tail.lines.size() <= ctl::kTailLines, "more lines than the tail shows");
  Check(!tail.lines.empty() || !tail.note.empty(), "neither lines nor a note why there are none");
  for (const auto& line : tail.lines) {
    Check(line.size() <= ctl::kTailLineChars + 4, "a line longer than the tail shows");
    for (size_t i = 0; i < line.size(); ++i) {
      const wchar_t unit = line[i];
      Check(unit >= 0x20 && !(unit >= 0x7F && unit <= 0x9F), "a control character in a line");
    }
  }
}

// selftest's count of the numbered lines its test program wrote, over the output file and its
// rotated files (split at \x1e here).
void SelftestOutput(const std::string& bytes) {
  constexpr DWORD kLines = 20;
  std::vector<std::string> files(1);
  for (char byte : bytes) {
    if (byte == '\x1e') files.emplace_back();
    else files.back() += byte;
  }
  const ctl::selftest::LineCount count = ctl::selftest::CountLines(files, kLines);
  for (const auto* numbers : {&count.missing, &count.repeated})
    for (DWORD number : *numbers) Check(number < kLines, "a line number the program never wrote");
  const bool whole = count.missing.empty() && count.repeated.empty() && count.broken == 0;
  Check(ctl::selftest::DescribeLineCount(count).empty() == whole,
        "the description disagrees with the count");
}

// A service name from the SCM's list, as the self-test's sweep of earlier runs reads it: only a
// name of the self-test's own form is taken, with the process id that it names.
void SelftestScratchName(const std::string& bytes) {
  const std::wstring name = Units(bytes);
  DWORD process_id = 0;
  const std::optional<ctl::selftest::Scratch> scratch = ctl::selftest::ScratchOf(name, process_id);
  if (!scratch) return;
  CheckCarriable(name, "a scratch service name");
  Check(scratch->service == name, "the scratch is of another service");
  Check(scratch->account == L"NT SERVICE\\" + name, "the scratch's account is another's");
  Check(scratch->folder.ends_with(L"\\" + name), "the scratch's folder is another's");
  const std::wstring rest = name.substr(std::wcslen(ctl::selftest::kServicePrefix));
  const size_t dash = rest.find(L'-');
  Check(dash != std::wstring::npos && dash > 0 && rest.size() - dash - 1 == 8,
        "a name without its process id and 8-digit time was taken");
  unsigned long long id = 0;
  for (size_t i = 0; i < dash; ++i) {
    Check(rest[i] >= L'0' && rest[i] <= L'9', "a process id with other than digits was taken");
    id = id * 10 + static_cast<unsigned long long>(rest[i] - L'0');
  }
  Check(id == process_id, "the process id differs from the one the name holds");
}

}  // namespace

std::vector<Target> CtlTargets() {
  const size_t document_size = 64 * 1024;  // room for nesting past the reader's cap
  return {
      {"json_reader", JsonReader, false, document_size,
       {"\"a\":", "\"\\u0000\"", "[[[[", "{\"a\":{\"a\":", "\"\\uDBFF\\uDFFF\"", "1E+2", "-"}},
      {"service_document", ServiceDocument, false, 16 * 1024,
       {"\"name\":", "\"program\":", "\"arguments\":", "\"environment\":", "\"account\":",
        "\"outputFile\":", "\"healthCommand\":", "\"stopTimeout\":", "\"dependsOn\":",
        "\"Web\\u0000x\"", "\"A=1\\u0000B=2\"", "[\"x\", \"\\r\"]"}},
      {"ctl_command_line", CommandLine, true, 8 * 1024,
       {"install ", "set ", "apply ", "export ", "--env ", "--unset-env ", "--depends-on ",
        "--stop-timeout ", "--output-file ", "--wait ", "--json", " -- ", "\\\"", "\\\\\""}},
      {"output_tail", OutputTail, false, 16 * 1024,
       {"\x1B[31m", "\x1B[", "\x1B]0;title\x07", "\x9B", "\xC2\x9B", std::string("a\0b\0", 4)}},
      {"selftest_scratch_name", SelftestScratchName, true, 256,
       {"vexKeplow-selftest-", "VEXKEPLOW-SELFTEST-", "4294967296-", "-0123abcd", "-ABCDEF0"}},
      {"selftest_output", SelftestOutput, false, 16 * 1024,
       {"\x1e", ctl::selftest::NumberedLine(false, 7), ctl::selftest::NumberedLine(true, 19),
        ctl::selftest::NumberedLine(false, 20), "99999"}},
  };
}

}  // namespace fuzz
