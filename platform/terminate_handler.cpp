// The C++ runtime's default terminate handler names the escaping exception's type on standard
// error, and to do so links in the runtime's whole symbol demangler and the formatted printing
// it uses: about a fifth of each executable. Neither executable lets an exception reach
// terminate on purpose, and the host has no standard error to print to, so this one ends the
// process the same way, without the message. It is linked into each executable directly (an
// archive member would come too late to take the runtime's place).
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
