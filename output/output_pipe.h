// A pipe for one of the program's output streams: the host reads its end with overlapped
// reads, the program inherits the other end as a standard handle.
#pragma once

#include "platform/unique_handle.h"

namespace output {

struct TOutputPipe {
  platform::UniqueFileHandle ReadEnd;   // the host's: overlapped, not inheritable
  platform::UniqueFileHandle WriteEnd;  // the program's: synchronous, inheritable
};

// A named pipe of one instance under an unpredictable name, open to the host's own account
// only, opened by the host at once from both sides. Throws EOSError with the system's code.
TOutputPipe MakeOutputPipe();

}  // namespace output
