#include "output/output_pipe.h"

#include <string>

#include "platform/object_security.h"
#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace output {

namespace {

constexpr DWORD kPipeBufferBytes = 256 * 1024;  // what a writer may be ahead of the reader

// 128 random bits: no one can name the pipe before the host has made it.
std::wstring UnpredictablePipeName() {
  unsigned char random[16];
  if (!platform::Os().SystemFunction036(random, sizeof random))
    throw platform::EOSError(ERROR_INTERNAL_ERROR);  // the generator sets no error code
  std::wstring name = L"\\\\.\\pipe\\vexKeplow-output-";
  constexpr wchar_t kDigits[] = L"0123456789abcdef";
  for (unsigned char byte : random) {
    name += kDigits[byte >> 4];
    name += kDigits[byte & 15];
  }
  return name;
}

}  // namespace

TOutputPipe MakeOutputPipe() {
  using platform::Os;
  const std::wstring name = UnpredictablePipeName();
  // Only the host's own account may open it: no other local user can take the one instance.
  const auto security = platform::HostOnlySecurity();
  TOutputPipe pipe;
  // An anonymous pipe cannot be read with overlapped I/O, which the reader needs so that it can
  // be stopped while it waits. The first-instance flag makes the creation fail rather than
  // join a pipe that someone else made under the name; one instance takes one client, the host.
  pipe.ReadEnd.Reset(Os().CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      kPipeBufferBytes, kPipeBufferBytes, 0, security->Attributes()));
  if (!pipe.ReadEnd) platform::ThrowLastError();
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  pipe.WriteEnd.Reset(Os().CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.WriteEnd) platform::ThrowLastError();
  return pipe;
}

}  // namespace output
