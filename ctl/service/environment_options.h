// The program's environment as vexKeplowctl writes and shows it: the ProgramEnvironment entries
// that --env, --unset-env and --clear env change.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ctl/cli/command.h"

namespace ctl {

// The NAME of a NAME=VALUE entry ("" when it has none).
std::wstring EntryName(const std::wstring& entry);

// The stored entries changed as set asks: the entries given (--env) take the place of the
// stored entries of the same name (compared without regard to case), or are added at the end;
// the entries of the names to unset go. Entries given twice for one name are all kept, in
// their order, as install keeps them.
std::vector<std::wstring> MergeEntries(const std::vector<std::wstring>& stored,
                                       const std::vector<std::wstring>& given,
                                       const std::vector<std::wstring>& unset);

// Writes the command's entries into the open Parameters key (install: as given; set: merged
// with the stored ones). A list that ends empty removes the value.
void WriteProgramEnvironment(HKEY key, const std::wstring& where, const Command& command);

// True when the variable's name suggests that its value is a secret (password, secret, token,
// key, credential).
bool LooksSecret(const std::wstring& name);

}  // namespace ctl
