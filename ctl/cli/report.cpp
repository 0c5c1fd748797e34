/*
 * Writes a verb's result as text lines or as one JSON document through the same calls. Field does
 * both at once, Line only the text and Put only the JSON. In JSON mode a HeldOutput swallows the
 * text until Finish, which must come last.
 */
#include "ctl/cli/report.h"

#include "ctl/cli/text_format.h"

namespace ctl {

Report::Report(bool json, size_t label_width) : json_(json), label_width_(label_width) {
  if (json_) held_ = std::make_unique<HeldOutput>();
}

json::Value& Report::Current() {
  if (section_.empty()) return document_;
  json::Value& section = document_[section_];
  // A section just added is null; this makes it print as {} if it stays empty.
  if (!section.IsObject()) section = json::Value::MakeObject();
  return section;
}

void Report::Section(std::wstring_view key) {
  section_ = key;
  if (!key.empty()) Current();  // the section exists, even when it gets no field
}

void Report::Field(std::wstring_view label, std::wstring_view text) {
  Field(label, text, std::wstring(text));
}

void Report::Field(std::wstring_view label, std::wstring_view text, json::Value value) {
  Line(label, text);
  Put(json::KeyFor(label), std::move(value));
}

void Report::Line(std::wstring_view label, std::wstring_view text) {
  std::wstring line = L"  ";
  line += label;
  // A label longer than the column is not cut; its text just starts further right.
  if (line.size() < label_width_) line.resize(label_width_, L' ');
  line += L' ';
  line += text;
  OutLine(line);
}

void Report::Put(std::wstring_view key, json::Value value) { Current()[key] = std::move(value); }

void Report::Warning(std::wstring_view text) {
  OutLine(Text("  WARNING: %1", text));
  document_[L"warnings"].Append(std::wstring(text));
}

int Report::Finish() {
  if (!json_) return 0;
  json::Value& warnings = document_[L"warnings"];  // always there, empty when none
  if (!warnings.IsArray()) warnings = json::Value::MakeArray();
  // The holder must go first, or Out would put the document into its buffer.
  held_.reset();
  Out(document_.Serialize());
  return 0;
}

}  // namespace ctl
