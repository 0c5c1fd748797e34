// Sections in the administration double: the rights that the Win32 documentation names for
// GetSecurityInfo (READ_CONTROL to read the owner) and MapViewOfFile (the view's access must be
// within the section handle's: SECTION_MAP_READ to read, SECTION_MAP_WRITE to write).
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include "testing/admin_double.h"

namespace testing_support {

HANDLE AdminDouble::OpenFileMappingW(DWORD access, BOOL inherit, const wchar_t* name) {
  HANDLE section = RealAdminApi::OpenFileMappingW(access, inherit, name);
  if (section != nullptr) section_access[section] = access;
  return section;
}

void* AdminDouble::MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high,
                                 DWORD offset_low, SIZE_T size) {
  const auto known = section_access.find(section);
  if (known != section_access.end()) {
    DWORD needed = 0;
    if (access & FILE_MAP_READ) needed |= SECTION_MAP_READ;
    if (access & FILE_MAP_WRITE) needed |= SECTION_MAP_WRITE;
    if ((known->second & needed) != needed) {
      refused.push_back(L"MapViewOfFile: section rights");
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return RealAdminApi::MapViewOfFile(section, access, offset_high, offset_low, size);
}

DWORD AdminDouble::GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                   PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                   PSECURITY_DESCRIPTOR* descriptor) {
  const auto known = section_access.find(handle);
  if (known == section_access.end())
    return RealAdminApi::GetSecurityInfo(handle, type, info, owner, group, dacl, sacl,
                                         descriptor);
  if ((known->second & READ_CONTROL) == 0) {
    refused.push_back(L"GetSecurityInfo: READ_CONTROL");
    return ERROR_ACCESS_DENIED;
  }
  if (section_owner.empty() || (info & OWNER_SECURITY_INFORMATION) == 0)
    return RealAdminApi::GetSecurityInfo(handle, type, info, owner, group, dacl, sacl,
                                         descriptor);
  // Only the owner, as the caller asked; the descriptor is the caller's to LocalFree.
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW((L"O:" + section_owner).c_str(),
                                                            SDDL_REVISION_1, descriptor, &size))
    return GetLastError();
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
  return ERROR_SUCCESS;
}

}  // namespace testing_support
