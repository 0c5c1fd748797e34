#include "output/output_capture.h"

#include <cwchar>
#include <utility>
#include <vector>

#include "output/output_pipe.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace output {

platform::UniqueFileHandle OpenNulDevice() {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  platform::UniqueFileHandle nul(platform::Os().CreateFileW(
      L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul) platform::ThrowLastError();
  return nul;
}

namespace {

std::unique_ptr<TRotatingFile> OpenStreamFile(const std::wstring& path,
                                              const CaptureSettings& settings) {
  return std::make_unique<TRotatingFile>(path, settings.RotateBytes, settings.KeepFiles,
                                         settings.Trouble, settings.RotateMinutes);
}

// A stream into its file: the program's end is returned, the host's joins the streams.
platform::UniqueFileHandle AddStream(std::unique_ptr<TRotatingFile> file,
                                     const CaptureSettings& settings,
                                     std::vector<TOutputStream>& streams) {
  TOutputPipe pipe = MakeOutputPipe();
  std::unique_ptr<TLineStamper> stamper;
  if (settings.Timestamps) stamper = std::make_unique<TLineStamper>();
  streams.push_back({std::move(pipe.ReadEnd), std::move(file), std::move(stamper)});
  return std::move(pipe.WriteEnd);
}

}  // namespace

TOutputCapture::TOutputCapture(const CaptureSettings& settings,
                               TOutputReader::TFailureEvent OnFailure)
    : FNul(OpenNulDevice()) {
  std::vector<TOutputStream> streams;
  // One name for both: one stream, so the two keep the order in which the program wrote them.
  const bool separate_errors =
      !settings.ErrorFile.empty() &&
      _wcsicmp(settings.ErrorFile.c_str(), settings.OutputFile.c_str()) != 0;
  if (!settings.OutputFile.empty())
    FOutputWriteEnd = AddStream(OpenStreamFile(settings.OutputFile, settings), settings, streams);
  if (separate_errors) {
    // Names that differ may still lead to one file (a "." step, "/" for "\\", a short name, a
    // letter beyond ASCII in another case): the file, not its spelling, decides.
    auto errors = OpenStreamFile(settings.ErrorFile, settings);
    if (streams.empty() || !errors->SameFileAs(*streams.front().File))
      FErrorWriteEnd = AddStream(std::move(errors), settings, streams);
  }
  FStdOutput = FOutputWriteEnd ? FOutputWriteEnd.Get() : FNul.Get();
  FStdError = FErrorWriteEnd ? FErrorWriteEnd.Get() : FStdOutput;
  FReader = platform::TThread::Create<TOutputReader>(std::move(streams), std::move(OnFailure));
}

TOutputCapture::~TOutputCapture() = default;

void TOutputCapture::CloseChildEnds() {
  FOutputWriteEnd.Reset();
  FErrorWriteEnd.Reset();
  FNul.Reset();
  FStdOutput = FStdError = nullptr;
}

bool TOutputCapture::Drain(DWORD Timeout) { return FReader->Drain(Timeout); }

}  // namespace output
