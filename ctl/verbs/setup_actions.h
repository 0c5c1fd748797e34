// What the MSI runs of this tool (package/build_msi.sh): hidden verbs that keep the services of
// the installed host safe while Windows Installer replaces or removes it.
//   __msi-stop-services HOST   stops each running service whose binary is HOST, remembering it
//                              (before the stop) under HKLM\SOFTWARE\vexKeplow
//   __msi-start-services       starts the remembered services and forgets them once all run
//   __msi-refuse-remove HOST UPGRADE_CODE PRODUCT_CODE
//                              fails, naming them, while any service's binary is HOST, unless
//                              another version of the product (the one replacing it) is
//                              installed
//   __msi-refuse-downgrade UPGRADE_CODE VERSION
//                              fails while a newer version of the product is installed
#pragma once

#include <string>
#include <vector>

namespace ctl {

inline constexpr wchar_t kStopServicesVerb[] = L"__msi-stop-services";
inline constexpr wchar_t kStartServicesVerb[] = L"__msi-start-services";
inline constexpr wchar_t kRefuseRemoveVerb[] = L"__msi-refuse-remove";
inline constexpr wchar_t kRefuseDowngradeVerb[] = L"__msi-refuse-downgrade";

// Where the stopped services are remembered between the installer's two actions (and its
// rollback): a key only administrators and SYSTEM can write.
inline constexpr wchar_t kSetupKey[] = L"SOFTWARE\\vexKeplow";
inline constexpr wchar_t kStoppedServicesValue[] = L"ServicesStoppedBySetup";

bool IsSetupAction(const std::vector<std::wstring>& arguments);
// Runs one of the verbs above; returns the exit code the installer checks (0: go on).
int RunSetupAction(const std::vector<std::wstring>& arguments);

}  // namespace ctl
