// Counting a process's handles. GetProcessHandleCount answers 0 under Wine, so the count is
// taken from the system handle table, which both Windows and Wine fill.
#pragma once

#include <windows.h>

#include <cstddef>

namespace testing_support {

// Number of handles that the process with this id holds; 0 when the table cannot be read.
size_t CountProcessHandles(DWORD process_id);

}  // namespace testing_support
