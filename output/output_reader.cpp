#include "output/output_reader.h"

#include <algorithm>
#include <utility>

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace output {

namespace {

constexpr DWORD kBlockBytes = 256 * 1024;  // one read, one write
// Blocks of one stream whose reads completed at once, carried one after the other before the
// reader waits again (for the stop and the other stream): 4 MiB.
constexpr int kBlocksWithoutWait = 16;

HANDLE CreateManualEvent() {
  HANDLE event = platform::Os().CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) platform::ThrowLastError();
  return event;
}

// Sets the event when it goes, however the scope is left.
class SetOnExit {
 public:
  explicit SetOnExit(HANDLE event) : event_(event) {}
  ~SetOnExit() { platform::Os().SetEvent(event_); }
  SetOnExit(const SetOnExit&) = delete;
  SetOnExit& operator=(const SetOnExit&) = delete;

 private:
  HANDLE event_;
};

}  // namespace

TOutputReader::TOutputReader(CreateKey, std::vector<TOutputStream> Streams,
                             TFailureEvent OnFailure)
    : FOnFailure(std::move(OnFailure)),
      FStopEvent(CreateManualEvent()),
      FDoneEvent(CreateManualEvent()) {
  FChannels.resize(Streams.size());
  for (size_t i = 0; i < Streams.size(); ++i) {
    Channel& channel = FChannels[i];
    channel.Stream = std::move(Streams[i]);
    channel.Event.Reset(CreateManualEvent());
    for (auto& buffer : channel.Buffers) buffer.resize(kBlockBytes);
    FTimed = FTimed || channel.Stream.Stamper || channel.Stream.File->RotatesByTime();
  }
}

TOutputReader::~TOutputReader() {
  // The body owns reads into the buffers: it must have ended before they go.
  StopAndWait();
}

void TOutputReader::TerminatedSet() {
  platform::Os().SetEvent(FStopEvent.Get());
  TThread::TerminatedSet();
}

bool TOutputReader::Drain(DWORD Timeout) {
  const bool drained =
      platform::Os().WaitForSingleObject(FDoneEvent.Get(), Timeout) == WAIT_OBJECT_0;
  Terminate();  // the reads still waiting (a grandchild holding a write end) are given up
  return drained;
}

void TOutputReader::Execute() {
  std::exception_ptr failure;
  try {
    ReadAll();
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever happened, the system lets go of every buffer before the thread leaves.
  try {
    CancelReads();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Done only after the handler: a drain must not take a reader that failed for one that
  // carried everything.
  const SetOnExit done(FDoneEvent.Get());
  if (!failure) return;
  if (Terminated()) std::rethrow_exception(failure);  // asked to stop: nothing waits on it
  FOnFailure(failure);
}

void TOutputReader::ReadAll() {
  using platform::Os;
  if (FTimed) FNow = FClock.Now();
  for (Channel& channel : FChannels) channel.Open = StartRead(channel);
  std::vector<HANDLE> handles;
  std::vector<Channel*> waiting;
  for (;;) {
    // The stop event first: when it is set, it wins over any completed read.
    handles.assign(1, FStopEvent.Get());
    waiting.clear();
    for (Channel& channel : FChannels)
      if (channel.Open) {
        handles.push_back(channel.Event.Get());
        waiting.push_back(&channel);
      }
    if (waiting.empty()) return;  // every stream has ended
    for (;;) {
      const DWORD timeout = FTimed ? NextWake() : INFINITE;
      const DWORD result = Os().WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                       handles.data(), FALSE, timeout);
      if (result == WAIT_OBJECT_0) return;
      if (FTimed) FNow = FClock.Now();
      if (result == WAIT_TIMEOUT && FTimed) {
        // A period has ended while the program was silent.
        for (Channel* channel : waiting) channel->Stream.File->Tick(FNow);
        continue;
      }
      if (result <= WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + handles.size())
        platform::ThrowLastError();  // the wait itself failed: nothing more can be read
      Channel& channel = *waiting[result - WAIT_OBJECT_0 - 1];
      CollectRead(channel);
      // A read that completed at once is collected without a wait: the wait would only find
      // its event set, and under Wine every wait is a round trip to the server, the largest
      // cost per block of a flood after the read itself (docs/benchmarks.md).
      for (int block = 0; block < kBlocksWithoutWait && channel.Open && channel.DoneAtOnce &&
                          !Terminated();
           ++block) {
        if (FTimed) FNow = FClock.Now();
        CollectRead(channel);
      }
      if (!channel.Open) break;  // one stream fewer to wait for
    }
  }
}

bool TOutputReader::StartRead(Channel& channel) {
  using platform::Os;
  channel.Overlapped = {};
  channel.Overlapped.hEvent = channel.Event.Get();
  std::vector<char>& buffer = channel.Buffers[channel.Current];
  // With an overlapped handle the event is set on completion whether the read finishes at once
  // or later; one that finished at once may be collected without waiting for it.
  channel.DoneAtOnce = Os().ReadFile(channel.Stream.Pipe.Get(), buffer.data(),
                                     static_cast<DWORD>(buffer.size()), nullptr,
                                     &channel.Overlapped) != FALSE;
  if (channel.DoneAtOnce || Os().GetLastError() == ERROR_IO_PENDING) {
    channel.Reading = true;
    return true;
  }
  return false;  // ERROR_BROKEN_PIPE: every write end is closed; any other error ends it too
}

void TOutputReader::CollectRead(Channel& channel) {
  using platform::Os;
  channel.Reading = false;
  DWORD read = 0;
  if (!Os().GetOverlappedResult(channel.Stream.Pipe.Get(), &channel.Overlapped, &read, FALSE)) {
    channel.Open = false;  // the end of the stream (broken pipe) or an error that ends it
    Deliver(channel, nullptr, 0);
    return;
  }
  const std::vector<char>& block = channel.Buffers[channel.Current];
  // The next read goes ahead while this block is written, so the program's writes need not
  // wait for the disk.
  channel.Current ^= 1;
  channel.Open = StartRead(channel);
  Deliver(channel, block.data(), read);
  if (!channel.Open) Deliver(channel, nullptr, 0);
}

void TOutputReader::Deliver(Channel& channel, const char* data, DWORD size) {
  if (size == 0 && !channel.Stream.Stamper) return;  // nothing kept back at the end
  TRotatingFile& file = *channel.Stream.File;
  try {
    if (!FTimed) return file.Write(data, size);
    if (!channel.Stream.Stamper) return file.Write(data, size, FNow);
    channel.Stamped.clear();
    if (size > 0)
      channel.Stream.Stamper->Stamp(data, size, FNow, channel.Stamped);
    else
      channel.Stream.Stamper->Finish(FNow, channel.Stamped);
    if (!channel.Stamped.empty()) file.Write(channel.Stamped.data(), channel.Stamped.size(), FNow);
  } catch (const platform::EOSError&) {
    // The disk refused the block (full, gone): it is lost, but the program is never left
    // blocked on a pipe that nobody reads any more. The next block tries again.
  }
}

// From the clock's last reading, after the last block: a wake-up late by the time a write
// took is harmless, a second clock read per block is not needed.
DWORD TOutputReader::NextWake() {
  DWORD wake = INFINITE;
  for (const Channel& channel : FChannels)
    if (channel.Open) wake = std::min(wake, channel.Stream.File->WakeIn(FNow));
  return wake;
}

void TOutputReader::CancelReads() {
  using platform::Os;
  std::exception_ptr failure;
  for (Channel& channel : FChannels) {
    if (!channel.Reading) continue;
    Os().CancelIo(channel.Stream.Pipe.Get());
    DWORD read = 0;
    // Waits until the system has let go of the buffer. A read that completed in the meantime
    // still delivers its block.
    if (Os().GetOverlappedResult(channel.Stream.Pipe.Get(), &channel.Overlapped, &read, TRUE) &&
        read > 0) {
      try {
        if (FTimed) FNow = FClock.Now();
        Deliver(channel, channel.Buffers[channel.Current].data(), read);
      } catch (...) {
        if (!failure) failure = std::current_exception();  // after every read is given up
      }
    }
    channel.Reading = false;
  }
  // A stream given up before its end (a write end still held when a drain ran out) lets go of
  // what its stamper kept back, as its end would.
  for (Channel& channel : FChannels) {
    if (!channel.Open) continue;
    channel.Open = false;
    try {
      if (FTimed) FNow = FClock.Now();
      Deliver(channel, nullptr, 0);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace output
