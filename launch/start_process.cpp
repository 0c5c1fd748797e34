// Placeholder until this piece is written.
#include "launch/start_process.h"
namespace launch {
HANDLE StartProcess(std::wstring, std::wstring) { return nullptr; }
}  // namespace launch
