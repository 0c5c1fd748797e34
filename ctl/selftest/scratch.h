// What a self-test creates, and its removal: the temporary service (with its Parameters key and
// event source) and the folder its program works and writes in. Nothing else is changed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ctl::selftest {

inline constexpr wchar_t kServicePrefix[] = L"vexKeplow-selftest-";

struct Scratch {
  std::wstring service;  // vexKeplow-selftest-<process id>-<time>: unique on this machine
  std::wstring folder;   // %ProgramData%\<service>
  std::wstring account;  // NT SERVICE\<service>
};
Scratch NewScratch();

// Creates the folder and its subfolders, the service's virtual account given modify rights on
// them (SYSTEM and Administrators full control, nobody else).
void CreateScratchFolder(const Scratch& scratch, const std::vector<std::wstring>& subfolders);

// Stops the service (waiting up to wait_milliseconds), deletes it, its Parameters key, its event
// source and the folder. Returns what could not be removed, each with the system's text and code.
std::vector<std::wstring> RemoveScratch(const Scratch& scratch, DWORD wait_milliseconds);
// Reads back what is still there: one entry per thing left, empty when nothing is.
std::vector<std::wstring> WhatIsLeft(const Scratch& scratch);

// Deletes a folder and everything in it; links inside are deleted, never followed. Returns 0 or
// the first error.
DWORD DeleteFolderTree(const std::wstring& folder);

}  // namespace ctl::selftest
