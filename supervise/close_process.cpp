// Placeholder until this piece is written.
#include "supervise/close_process.h"
namespace supervise {
bool CloseProcess(HANDLE, DWORD, bool) { return false; }
}  // namespace supervise
