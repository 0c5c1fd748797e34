// A service's configuration as export writes it and apply reads it: one JSON object per
// service, each member standing for one option of install (name, displayName, ... and every
// optional value named as its option in camelCase). Both sides go through the Command that
// install and set take, so a document is checked exactly as the command line is.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ctl/cli/command.h"
#include "ctl/cli/json.h"
#include "ctl/cli/json_reader.h"

namespace ctl {

// The service's configuration as stored, as the command that would install it: its SCM
// settings, its program, dependencies, recovery (left out when it cannot be read or is not
// the tool's restart-or-nothing), pre-shutdown time-out, environment and optional values.
// Fails with ERROR_INVALID_DATA naming a stored value that the host could not use.
Command ReadServiceCommand(SC_HANDLE service, const std::wstring& name);

// The command's configuration as the service's object in export's document.
json::Value DocumentFor(const Command& command);

// One service's object of an apply document, checked and turned into install's command:
// unknown members, types, ranges and every check of install's options. An optional value the
// object leaves out is not set, except the switches install turns on, which are on unless
// given as false. Throws UsageError naming the member and its line.
Command CommandFromDocument(const json::Node& service);

// The members of the document whose values differ between what is stored and what is wanted:
// a member the wanted document leaves out counts only where leaving it out means "not set"
// (the environment and the optional values); the service's own settings are then kept.
struct MemberChange {
  std::wstring member;
  json::Value from, to;  // null: not set
};
std::vector<MemberChange> CompareDocuments(const json::Value& stored, const json::Value& wanted);

// The set command that makes these members as the source command has them.
Command SetCommandFor(const std::wstring& service, const std::vector<MemberChange>& changes,
                      const Command& source);

// A member's value in one line: strings as they are but with line ends and control characters
// escaped (Printable), "(not set)" for null, other values as compact JSON.
std::wstring ShortText(const json::Value& value);

}  // namespace ctl
