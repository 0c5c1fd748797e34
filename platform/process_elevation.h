// Whether vexKeplowctl runs elevated, so that a refusal is explained by its real cause: a prompt
// that is not elevated, or a right the elevated administrator lacks on the object.
#pragma once

#include <optional>

namespace platform {

// The token's TokenElevation; nullopt when it cannot be read.
std::optional<bool> ProcessIsElevated();

}  // namespace platform
