// The thread that carries the program's output from its pipes into the files. It waits in
// its reads (no wake-up while the program is silent). Each stream has two blocks: while one is
// written to the file, the read of the next is already under way, so the program's writes
// go on meanwhile; no more than the two blocks are ever held, so a program that writes faster
// than the disk is held back by its pipe instead of filling the host's memory.
// With a time on each line or rotation by time, the clock is read once per block (and the
// thread wakes up for a period's end only while a file holds output of that period).
#pragma once

#include <windows.h>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "output/line_stamper.h"
#include "output/local_clock.h"
#include "output/rotating_file.h"
#include "platform/thread_object.h"
#include "platform/unique_handle.h"

namespace output {

struct TOutputStream {
  platform::UniqueFileHandle Pipe;  // read end, opened for overlapped reads
  std::unique_ptr<TRotatingFile> File;
  std::unique_ptr<TLineStamper> Stamper;  // empty: the bytes go to the file as they are
};

class TOutputReader : public platform::TThread {
 public:
  // Called on the reader's thread when it cannot go on (a wait that fails, memory that runs
  // out): its reads are given up, and nothing would read the pipes any more, so the program
  // would block on its next write. The handler ends the host. Not called for a failure while
  // the reader is being stopped.
  using TFailureEvent = std::function<void(std::exception_ptr Error)>;

  // Made through platform::TThread::Create<TOutputReader>(streams, on_failure). Throws
  // EOSError when its events cannot be created.
  TOutputReader(CreateKey key, std::vector<TOutputStream> Streams, TFailureEvent OnFailure);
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
    std::array<std::vector<char>, 2> Buffers;  // one being read into, one being written out
    size_t Current = 0;    // the buffer of the read in progress
    bool Reading = false;  // a read was started and has not been collected
    bool DoneAtOnce = false;  // that read completed within ReadFile
    bool Open = true;      // false once the stream has reached its end
    std::vector<char> Stamped;  // a block with its times, when the lines get them
  };
  void ReadAll();
  bool StartRead(Channel& channel);
  void CollectRead(Channel& channel);
  void CancelReads();
  // Hands a block (or, Size 0 at the end of the stream, what a stamper kept back) to the file.
  void Deliver(Channel& channel, const char* data, DWORD size);
  DWORD NextWake();

  bool FTimed = false;  // a stamper or a rotation by time needs the clock
  TLocalClock FClock;
  LocalTime FNow;       // read once per block

  std::vector<Channel> FChannels;
  TFailureEvent FOnFailure;
  platform::UniqueKernelHandle FStopEvent;  // set by Terminate
  platform::UniqueKernelHandle FDoneEvent;  // set when the body leaves
};

}  // namespace output
