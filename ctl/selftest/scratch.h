// What a self-test creates, and its removal: the temporary service (with its Parameters key and
// event source) and the folder its program works and writes in. Nothing else is changed.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace ctl::selftest {

inline constexpr wchar_t kServicePrefix[] = L"vexKeplow-selftest-";
// The temporary service's description, by which a later self-test knows an earlier one's.
inline constexpr wchar_t kScratchDescription[] =
    L"Temporary service of vexKeplowctl selftest; removed when it ends.";
inline constexpr wchar_t kKeptDescription[] =
    L"Service of vexKeplowctl selftest --keep, kept for inspection; remove it with vexKeplowctl "
    L"remove.";
// The copy of the tool in the scratch folder that the service runs as its program.
inline constexpr wchar_t kScratchProgram[] = L"vexKeplowctl.exe";

struct Scratch {
  std::wstring service;  // vexKeplow-selftest-<process id>-<time>: unique on this machine
  std::wstring folder;   // %ProgramData%\<service>
  std::wstring account;  // NT SERVICE\<service>
};
Scratch NewScratch();
// The scratch of a service name of the self-test's form, vexKeplow-selftest-<process id>-<8 hex
// digits> (any case), with the process id; nullopt for any other name.
std::optional<Scratch> ScratchOf(const std::wstring& service, DWORD& process_id);

// Creates the folder and its subfolders, the service's virtual account given modify rights on
// them (SYSTEM and Administrators full control, nobody else).
void CreateScratchFolder(const Scratch& scratch, const std::vector<std::wstring>& subfolders);

// Stops the service (waiting up to wait_milliseconds), deletes it, its Parameters key, its event
// source and the folder. Returns what could not be removed, each with the system's text and code.
// Once the console is closing, it waits no more and leaves the folder to AbandonScratch's way.
std::vector<std::wstring> RemoveScratch(const Scratch& scratch, DWORD wait_milliseconds);
// The removal of a closing console, which Windows ends about 5 s after CTRL_CLOSE_EVENT: only
// steps that do not wait. The stop is sent; DeleteService marks the service, which goes when its
// host ends; the Parameters key and the event source are deleted; what cannot be deleted of the
// folder yet (the program still holds its files) is deleted at the next restart.
std::vector<std::wstring> AbandonScratch(const Scratch& scratch);
// Registers the folder's files, then its folders from the deepest up, for deletion at the next
// restart (MOVEFILE_DELAY_UNTIL_REBOOT, an administrator's right): a folder goes only once empty.
// Links inside are registered themselves, never followed. Returns 0 or the first error.
DWORD DeleteFolderAtRestart(const std::wstring& folder);
// Reads back what is still there: one entry per thing left, empty when nothing is.
std::vector<std::wstring> WhatIsLeft(const Scratch& scratch);

// Deletes a folder and everything in it; links inside are deleted, never followed. Returns 0 or
// the first error.
DWORD DeleteFolderTree(const std::wstring& folder);

}  // namespace ctl::selftest
