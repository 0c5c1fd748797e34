// The program's standard handles when its output is kept in files: standard input from the NUL
// device, standard output and standard error through pipes into the files, read by one thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "output/output_reader.h"
#include "output/output_trouble.h"
#include "platform/unique_handle.h"

namespace output {

// The NUL device, readable and writable, as an inheritable handle for a child's standard
// handles. Throws EOSError when it cannot be opened.
platform::UniqueFileHandle OpenNulDevice();

struct CaptureSettings {
  std::wstring OutputFile;  // standard output, and standard error without ErrorFile
  std::wstring ErrorFile;   // standard error; empty: with standard output
  DWORD RotateBytes = 0;
  DWORD KeepFiles = 5;
  TroubleSink Trouble = nullptr;  // hears of files that cannot be used as configured
  bool Timestamps = false;        // each line starts with the local time
  DWORD RotateMinutes = 0;        // 0: no rotation by time
};

class TOutputCapture {
 public:
  // Opens the files (throws EOSError with the system's code, 3 for a missing folder), makes the
  // pipes and starts the reader. A stream without a file goes to the NUL device. OnFailure is
  // called on the reader's thread when the reader cannot go on (see TOutputReader).
  TOutputCapture(const CaptureSettings& settings, TOutputReader::TFailureEvent OnFailure);
  ~TOutputCapture();

  // The program's ends, inheritable, for its start.
  HANDLE StdInput() const { return FNul.Get(); }
  HANDLE StdOutput() const { return FStdOutput; }
  HANDLE StdError() const { return FStdError; }

  // Closes the host's copies of the program's ends once it has started, so that a stream
  // ends when the program's last write end closes.
  void CloseChildEnds();

  // Lets the reader carry everything written to the files, for up to Timeout; see
  // TOutputReader::Drain.
  bool Drain(DWORD Timeout);

 private:
  platform::UniqueFileHandle FNul;
  platform::UniqueFileHandle FOutputWriteEnd, FErrorWriteEnd;
  HANDLE FStdOutput = nullptr, FStdError = nullptr;
  std::unique_ptr<TOutputReader> FReader;
};

}  // namespace output
