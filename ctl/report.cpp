/*
 * Gathers a command's results as console lines and, side by side, as one JSON document. Field
 * feeds both, Line just the text and Put just the document, into the member that Section last
 * chose. In JSON mode Finish, called last, writes that document; otherwise it only returns 0.
 */
#include "ctl/report.h"

namespace ctl {

Report::Report(bool json, size_t label_width) : json_(json), label_width_(label_width) {
  if (json_) held_ = std::make_unique<HeldOutput>();
}

json::Value& Report::Current() {
  if (section_.empty()) return document_;
  json::Value& section = document_[section_];
  // An object keeps its fields, so a section can be chosen again.
  if (!section.IsObject()) section = json::Value::MakeObject();
  return section;
}

void Report::Section(const std::wstring& key) {
  section_ = key;
  if (!key.empty()) Current();  // the section exists, even when it gets no field
}

void Report::Field(const std::wstring& label, const std::wstring& text) {
  Field(label, text, text);
}

void Report::Field(const std::wstring& label, const std::wstring& text, json::Value value) {
  Line(label, text);
  Put(json::KeyFor(label), std::move(value));
}

void Report::Line(const std::wstring& label, const std::wstring& text) {
  std::wstring line = L"  " + label;
  // Pads but does not cut: with label_width_ 12, "  Name" (6) grows to 12, while a longer label
  // pushes its text right.
  if (line.size() < label_width_) line.resize(label_width_, L' ');
  OutLine(line + L" " + text);
}

void Report::Put(const std::wstring& key, json::Value value) { Current()[key] = std::move(value); }

void Report::Warning(const std::wstring& text) {
  OutLine(L"  WARNING: " + text);
  document_[L"warnings"].Append(text);
}

int Report::Finish() {
  if (!json_) return 0;
  json::Value& warnings = document_[L"warnings"];  // always there, empty when none
  if (!warnings.IsArray()) warnings = json::Value::MakeArray();
  held_.reset();
  Out(document_.Serialize());
  return 0;
}

}  // namespace ctl
