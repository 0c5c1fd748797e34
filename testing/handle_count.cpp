/*
 * Counts a process's handles by fetching the system-wide handle table and picking out the entries
 * with its id. The buffer grows until the whole table fits.
 */
#include "testing/handle_count.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

namespace testing_support {
namespace {

// The extended table carries full process ids (the older class 16 keeps only 16 bits).
constexpr SYSTEM_INFORMATION_CLASS kSystemExtendedHandleInformation =
    static_cast<SYSTEM_INFORMATION_CLASS>(64);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// Must match the system's entry byte for byte, since its size is the stride through the table: 40
// bytes in a 64-bit build, 28 in a 32-bit one.
struct HandleEntry {
  PVOID Object;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR HandleValue;
  ULONG GrantedAccess;
  USHORT CreatorBackTraceIndex;
  USHORT ObjectTypeIndex;
  ULONG HandleAttributes;
  ULONG Reserved;
};

// The single element only marks where the entries begin; NumberOfHandles says how many follow.
struct HandleTable {
  ULONG_PTR NumberOfHandles;
  ULONG_PTR Reserved;
  HandleEntry Handles[1];
};

}  // namespace

size_t CountProcessHandles(DWORD process_id) {
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status =
        NtQuerySystemInformation(kSystemExtendedHandleInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      // The table can grow between calls, so the new size leaves slack: 65536 with 200000 needed
      // becomes 204096.
      buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status < 0) return 0;
    break;
  }
  const auto& table = *reinterpret_cast<const HandleTable*>(buffer.data());
  size_t count = 0;
  for (ULONG_PTR i = 0; i < table.NumberOfHandles; ++i)
    if (table.Handles[i].UniqueProcessId == process_id) ++count;
  return count;
}

}  // namespace testing_support
