// The thread that carries the program's output from its pipes into the files. It waits in
// its reads (no wake-up while the program is silent), reads one block per stream at a time
// and writes it before reading again, so a program that writes faster than the disk is held
// back by its pipe instead of filling the host's memory.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "output/rotating_file.h"
#include "platform/thread_object.h"
#include "platform/unique_handle.h"

namespace output {

struct TOutputStream {
  platform::UniqueFileHandle Pipe;  // read end, opened for overlapped reads
  std::unique_ptr<TRotatingFile> File;
};

class TOutputReader : public platform::TThread {
 public:
  // Made through platform::TThread::Create<TOutputReader>(streams). Throws EOSError when its
  // events cannot be created.
  TOutputReader(CreateKey key, std::vector<TOutputStream> Streams);
  // Stops the reads still waiting, waits for the thread, closes the pipes.
  ~TOutputReader() override;

  // Waits up to Timeout for every stream to reach its end (all the program's write ends
  // closed and everything read written); then stops the reads still waiting. True when all
  // ended within the time. Never on the reader's own thread.
  bool Drain(DWORD Timeout);

 protected:
  void TerminatedSet() override;
  void Execute() override;

 private:
  struct Channel {
    TOutputStream Stream;
    platform::UniqueKernelHandle Event;  // signalled when the read in progress completes
    OVERLAPPED Overlapped = {};
    std::vector<char> Buffer;
    bool Reading = false;  // a read was started and has not been collected
    bool Open = true;      // false once the stream has reached its end
  };
  void ReadAll();
  bool StartRead(Channel& channel);
  void FinishRead(Channel& channel);
  void CancelReads();

  std::vector<Channel> FChannels;
  platform::UniqueKernelHandle FStopEvent;  // set by Terminate
  platform::UniqueKernelHandle FDoneEvent;  // set when the body leaves
};

}  // namespace output
