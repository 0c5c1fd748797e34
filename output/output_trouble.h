// What the output side tells whoever wants to know (the event log) when an output file cannot
// be used as configured. Writing goes on as well as it can; the report changes nothing.
#pragma once

#include <windows.h>

#include <string>

namespace output {
// OldFilesUnlisted: a rotation by time could not list the rotated files, so none was deleted.
enum class TroubleKind { RotationRefused, WriteRefused, LinkRefused, OldFilesUnlisted };
struct Trouble { TroubleKind Kind; std::wstring File; DWORD Error; unsigned long long BytesDropped; };
using TroubleSink = void (*)(const Trouble&);   // may be null: nothing is reported
}
