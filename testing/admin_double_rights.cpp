// The SCM's access checks in the administration double. Rights per call from the Win32
// documentation of each function: OpenService and CreateService on the SCM's handle
// (SC_MANAGER_CONNECT, SC_MANAGER_CREATE_SERVICE), EnumServicesStatusEx
// (SC_MANAGER_ENUMERATE_SERVICE), ChangeServiceConfig and ChangeServiceConfig2
// (SERVICE_CHANGE_CONFIG, and SERVICE_START for failure actions that restart), the queries of
// the configuration (SERVICE_QUERY_CONFIG) and of the status (SERVICE_QUERY_STATUS),
// StartService (SERVICE_START), ControlService (by control), DeleteService (DELETE).
#include <string>

#include "testing/admin_double.h"

namespace testing_support {

namespace {

// What a generic right stands for on a service or on the SCM (its generic mapping).
DWORD Mapped(DWORD access, bool is_manager) {
  // The generic bits are taken out here because Allows compares specific bits only; each one is
  // put back below as the rights it stands for. Specific and standard rights that the caller named
  // pass through unchanged.
  DWORD specific = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL |
                              MAXIMUM_ALLOWED);
  // MAXIMUM_ALLOWED counts as full access, so a handle opened with it is refused nothing that the
  // ALL_ACCESS mask covers; the call still goes on to the system, which decides for itself.
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
    specific |= is_manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
  // The two kinds of handle need separate mappings because they use the same low bits for
  // different rights: 0x2 is SC_MANAGER_CREATE_SERVICE on the SCM but SERVICE_CHANGE_CONFIG on a
  // service.
  if (is_manager) {
    if (access & GENERIC_READ)
      specific |= STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (access & GENERIC_WRITE) specific |= STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE |
                                            SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (access & GENERIC_EXECUTE) specific |= STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT |
                                              SC_MANAGER_LOCK;
  } else {
    // The tests are independent and add up: GENERIC_READ | GENERIC_EXECUTE on a service gives both
    // querying and starting, but still not SERVICE_CHANGE_CONFIG.
    if (access & GENERIC_READ)
      specific |= STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                  SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
    if (access & GENERIC_WRITE) specific |= STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG;
    if (access & GENERIC_EXECUTE)
      specific |= STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP |
                  SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  }
  return specific;
}

// The longest result, 0xFFFFFFFF, takes 10 characters and the terminator, so 16 are enough.
std::wstring Hex(DWORD value) {
  wchar_t text[16];
  swprintf(text, 16, L"0x%X", static_cast<unsigned>(value));
  return text;
}

// The one right that a control code needs on the service handle, for ControlService to hand to
// Allows.
DWORD RightsForControl(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
      return SERVICE_PAUSE_CONTINUE;
  }
  // Codes 128 to 255 are the user-defined ones. Any other code not listed above gives 0, which
  // Allows passes for every handle, so the answer to such a control is the system's.
  return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
}

// Tells whether a ChangeServiceConfig2W call sets a restart action, which raises the rights it
// needs. info is read as failure actions only once the level says that it holds them.
bool RestartsOnFailure(DWORD level, const void* info) {
  if (level != SERVICE_CONFIG_FAILURE_ACTIONS || info == nullptr) return false;
  const auto* actions = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
  // A null action array ends the loop before cActions is looked at, so a structure that changes
  // only other members counts as not restarting. One restart among several actions is enough.
  for (DWORD i = 0; actions->lpsaActions != nullptr && i < actions->cActions; ++i)
    if (actions->lpsaActions[i].Type == SC_ACTION_RESTART) return true;
  return false;
}

}  // namespace

// Stores the mapped rights, not the requested ones, so that Allows can compare bits directly. A
// null handle is ignored, which lets the open methods pass on a failed result unchecked. A handle
// value already remembered gets its new record in place of the old.
void AdminDouble::Grant(SC_HANDLE handle, DWORD access, bool is_manager,
                        const std::wstring& service) {
  if (handle != nullptr) granted_[handle] = {Mapped(access, is_manager), is_manager, service};
}

// Finds the stored type by service name, not by handle, so all handles to one service share it and
// it outlives each of them. A manager's handle has no service name and yields nullptr, as does a
// handle that was never remembered; the caller then forwards to the system.
DWORD* AdminDouble::SidTypeOf(SC_HANDLE handle) {
  const auto found = granted_.find(handle);
  if (!service_sid_info || found == granted_.end() || found->second.service.empty())
    return nullptr;
  // try_emplace adds NONE for a name seen for the first time and leaves a stored type alone. The
  // pointer leads into the map's node, so later insertions do not invalidate it.
  return &sid_types.try_emplace(found->second.service, SERVICE_SID_TYPE_NONE).first->second;
}

// The check that the SCM methods here run before forwarding, so a refused call never reaches the
// system. Example: StartServiceW on a handle opened with GENERIC_READ needs 0x10, which the mapped
// rights lack; "StartServiceW: 0x10" is recorded and the caller sees error 5.
bool AdminDouble::Allows(SC_HANDLE handle, DWORD needed, const wchar_t* function) {
  const auto found = granted_.find(handle);
  if (found == granted_.end()) return true;  // not opened through the double: not judged here
  // Only the absent bits remain, so the record names what was missing and not all that was needed.
  const DWORD missing = needed & ~found->second.access;
  if (missing == 0) return true;
  refused.push_back(std::wstring(function) + L": " + Hex(missing));
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

SC_HANDLE AdminDouble::OpenSCManagerW(const wchar_t* machine, const wchar_t* database,
                                      DWORD access) {
  SC_HANDLE manager = RealAdminApi::OpenSCManagerW(machine, database, access);
  // Connecting is implied by any open that succeeds.
  Grant(manager, access | SC_MANAGER_CONNECT, true);
  return manager;
}

SC_HANDLE AdminDouble::OpenServiceW(SC_HANDLE manager, const wchar_t* name, DWORD access) {
  // Checked on the manager's handle; the rights asked for in access concern the new service handle
  // and are remembered below only if the open succeeds.
  if (!Allows(manager, SC_MANAGER_CONNECT, L"OpenServiceW")) return nullptr;
  SC_HANDLE service = RealAdminApi::OpenServiceW(manager, name, access);
  Grant(service, access, false, name);
  return service;
}

SC_HANDLE AdminDouble::CreateServiceW(SC_HANDLE manager, const wchar_t* name,
                                      const wchar_t* display_name, DWORD access, DWORD type,
                                      DWORD start_type, DWORD error_control, const wchar_t* binary,
                                      const wchar_t* load_order_group, DWORD* tag_id,
                                      const wchar_t* dependencies, const wchar_t* account,
                                      const wchar_t* password) {
  if (!Allows(manager, SC_MANAGER_CREATE_SERVICE, L"CreateServiceW")) return nullptr;
  SC_HANDLE service = RealAdminApi::CreateServiceW(manager, name, display_name, access, type,
                                                   start_type, error_control, binary,
                                                   load_order_group, tag_id, dependencies,
                                                   account, password);
  // Must come before SidTypeOf below, which finds the service name through this record.
  Grant(service, access, false, name);
  // A name used before starts again without a SID type, as a new service does.
  if (service != nullptr)
    if (DWORD* type = SidTypeOf(service)) *type = SERVICE_SID_TYPE_NONE;
  return service;
}

BOOL AdminDouble::ChangeServiceConfigW(SC_HANDLE service, DWORD type, DWORD start_type,
                                       DWORD error_control, const wchar_t* binary,
                                       const wchar_t* load_order_group, DWORD* tag_id,
                                       const wchar_t* dependencies, const wchar_t* account,
                                       const wchar_t* password, const wchar_t* display_name) {
  if (!Allows(service, SERVICE_CHANGE_CONFIG, L"ChangeServiceConfigW")) return FALSE;
  return RealAdminApi::ChangeServiceConfigW(service, type, start_type, error_control, binary,
                                            load_order_group, tag_id, dependencies, account,
                                            password, display_name);
}

BOOL AdminDouble::ChangeServiceConfig2W(SC_HANDLE service, DWORD level, void* info) {
  // Both rights are asked for in one check, so a handle with SERVICE_CHANGE_CONFIG alone that sets
  // a restart action is refused with just the missing 0x10 recorded.
  const DWORD needed =
      SERVICE_CHANGE_CONFIG | (RestartsOnFailure(level, info) ? SERVICE_START : 0);
  if (!Allows(service, needed, L"ChangeServiceConfig2W")) return FALSE;
  if (level == SERVICE_CONFIG_SERVICE_SID_INFO)
    if (DWORD* type = SidTypeOf(service)) {
      // A null info becomes a value that matches none of the three accepted types, so it takes the
      // same ERROR_INVALID_PARAMETER path and the stored type stays as it was.
      const DWORD asked = info ? static_cast<SERVICE_SID_INFO*>(info)->dwServiceSidType : ~0u;
      if (asked != SERVICE_SID_TYPE_NONE && asked != SERVICE_SID_TYPE_UNRESTRICTED &&
          asked != SERVICE_SID_TYPE_RESTRICTED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *type = asked;
      // The system is not called for this level when the double keeps the type;
      // QueryServiceConfig2W reads the same entry back.
      return TRUE;
    }
  return RealAdminApi::ChangeServiceConfig2W(service, level, info);
}

BOOL AdminDouble::QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                                      DWORD* needed) {
  if (!Allows(service, SERVICE_QUERY_CONFIG, L"QueryServiceConfigW")) return FALSE;
  return RealAdminApi::QueryServiceConfigW(service, config, size, needed);
}

BOOL AdminDouble::QueryServiceConfig2W(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size,
                                       DWORD* needed) {
  if (!Allows(service, SERVICE_QUERY_CONFIG, L"QueryServiceConfig2W")) return FALSE;
  if (level == SERVICE_CONFIG_SERVICE_SID_INFO)
    if (const DWORD* type = SidTypeOf(service)) {
      *needed = sizeof(SERVICE_SID_INFO);
      // The needed size is already set at this point, so the usual first call with a null buffer
      // and size 0 fails with ERROR_INSUFFICIENT_BUFFER and still learns how much to allocate.
      if (buffer == nullptr || size < sizeof(SERVICE_SID_INFO)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      reinterpret_cast<SERVICE_SID_INFO*>(buffer)->dwServiceSidType = *type;
      return TRUE;
    }
  return RealAdminApi::QueryServiceConfig2W(service, level, buffer, size, needed);
}

BOOL AdminDouble::QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer,
                                       DWORD size, DWORD* needed) {
  if (!Allows(service, SERVICE_QUERY_STATUS, L"QueryServiceStatusEx")) return FALSE;
  return RealAdminApi::QueryServiceStatusEx(service, level, buffer, size, needed);
}

BOOL AdminDouble::EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type,
                                        DWORD state, BYTE* buffer, DWORD size, DWORD* needed,
                                        DWORD* returned, DWORD* resume, const wchar_t* group) {
  if (!Allows(manager, SC_MANAGER_ENUMERATE_SERVICE, L"EnumServicesStatusExW")) return FALSE;
  return RealAdminApi::EnumServicesStatusExW(manager, level, type, state, buffer, size, needed,
                                             returned, resume, group);
}

BOOL AdminDouble::StartServiceW(SC_HANDLE service, DWORD count, const wchar_t** arguments) {
  if (!Allows(service, SERVICE_START, L"StartServiceW")) return FALSE;
  return RealAdminApi::StartServiceW(service, count, arguments);
}

BOOL AdminDouble::ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  // The right depends on the control: stopping needs SERVICE_STOP, while pausing and continuing
  // share SERVICE_PAUSE_CONTINUE.
  if (!Allows(service, RightsForControl(control), L"ControlService")) return FALSE;
  return RealAdminApi::ControlService(service, control, status);
}

BOOL AdminDouble::DeleteService(SC_HANDLE service) {
  if (!Allows(service, DELETE, L"DeleteService")) return FALSE;
  return RealAdminApi::DeleteService(service);
}

BOOL AdminDouble::CloseServiceHandle(SC_HANDLE handle) {
  // Forgotten before the close, because the system may give the same value to a later handle,
  // which must not be judged by the old rights. The SID type stays, being kept by service name.
  granted_.erase(handle);
  return RealAdminApi::CloseServiceHandle(handle);
}

BOOL AdminDouble::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                      void* information, DWORD size, DWORD* needed) {
  // Elevation is the only class answered from the double; the token handle plays no part in that
  // answer, so token_elevated holds for whichever token is asked about.
  if (information_class != TokenElevation)
    return RealAdminApi::GetTokenInformation(token, information_class, information, size,
                                             needed);
  *needed = sizeof(TOKEN_ELEVATION);
  // Same order as in QueryServiceConfig2W: the size is reported first, then a short buffer is
  // refused without being written to.
  if (size < sizeof(TOKEN_ELEVATION)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = token_elevated ? 1 : 0;
  return TRUE;
}

}  // namespace testing_support
