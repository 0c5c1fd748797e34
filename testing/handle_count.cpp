#include "testing/handle_count.h"

#include <winternl.h>

#include <vector>

namespace testing_support {
namespace {

constexpr SYSTEM_INFORMATION_CLASS kSystemHandleInformation =
    static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

struct HandleEntry {
  USHORT UniqueProcessId;  // only the low 16 bits of the id
  USHORT CreatorBackTraceIndex;
  UCHAR ObjectTypeIndex;
  UCHAR HandleAttributes;
  USHORT HandleValue;
  PVOID Object;
  ULONG GrantedAccess;
};

struct HandleTable {
  ULONG NumberOfHandles;
  HandleEntry Handles[1];
};

}  // namespace

size_t CountProcessHandles(DWORD process_id) {
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = NtQuerySystemInformation(
        kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status < 0) return 0;
    break;
  }
  const auto& table = *reinterpret_cast<const HandleTable*>(buffer.data());
  size_t count = 0;
  for (ULONG i = 0; i < table.NumberOfHandles; ++i)
    if (table.Handles[i].UniqueProcessId == static_cast<USHORT>(process_id)) ++count;
  return count;
}

}  // namespace testing_support
