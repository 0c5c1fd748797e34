// What the output side reports when a file refuses it: a rotation, a write or a link refused.
// The capture passes each trouble to a sink given with its settings; the event log limits them.
#pragma once

#include <windows.h>

#include <string>

namespace output {
enum class TroubleKind { RotationRefused, WriteRefused, LinkRefused };
struct Trouble { TroubleKind Kind; std::wstring File; DWORD Error; unsigned long long BytesDropped; };
using TroubleSink = void (*)(const Trouble&);   // may be null: nothing is reported
}
