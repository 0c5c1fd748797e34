#include "output/output_reader.h"

#include <utility>

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace output {

namespace {

constexpr DWORD kBlockBytes = 64 * 1024;  // one read, one write

HANDLE CreateManualEvent() {
  HANDLE event = platform::Os().CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) platform::ThrowLastError();
  return event;
}

}  // namespace

TOutputReader::TOutputReader(CreateKey, std::vector<TOutputStream> Streams)
    : FStopEvent(CreateManualEvent()), FDoneEvent(CreateManualEvent()) {
  FChannels.resize(Streams.size());
  for (size_t i = 0; i < Streams.size(); ++i) {
    Channel& channel = FChannels[i];
    channel.Stream = std::move(Streams[i]);
    channel.Event.Reset(CreateManualEvent());
    channel.Buffer.resize(kBlockBytes);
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
  try {
    ReadAll();
  } catch (...) {
    CancelReads();
    platform::Os().SetEvent(FDoneEvent.Get());
    throw;
  }
  CancelReads();
  platform::Os().SetEvent(FDoneEvent.Get());
}

void TOutputReader::ReadAll() {
  using platform::Os;
  for (Channel& channel : FChannels) channel.Open = StartRead(channel);
  for (;;) {
    // The stop event first: when it is set, it wins over any completed read.
    std::vector<HANDLE> handles{FStopEvent.Get()};
    std::vector<Channel*> waiting;
    for (Channel& channel : FChannels)
      if (channel.Open) {
        handles.push_back(channel.Event.Get());
        waiting.push_back(&channel);
      }
    if (waiting.empty()) return;  // every stream has ended
    const DWORD result = Os().WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                     handles.data(), FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) return;
    if (result <= WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + handles.size())
      platform::ThrowLastError();  // the wait itself failed: nothing more can be read
    Channel& channel = *waiting[result - WAIT_OBJECT_0 - 1];
    FinishRead(channel);
    channel.Open = channel.Open && StartRead(channel);
  }
}

bool TOutputReader::StartRead(Channel& channel) {
  using platform::Os;
  channel.Overlapped = {};
  channel.Overlapped.hEvent = channel.Event.Get();
  // With an overlapped handle the event is set on completion whether the read finishes at once
  // or later, so both are collected the same way after the wait.
  if (Os().ReadFile(channel.Stream.Pipe.Get(), channel.Buffer.data(),
                    static_cast<DWORD>(channel.Buffer.size()), nullptr, &channel.Overlapped) ||
      Os().GetLastError() == ERROR_IO_PENDING) {
    channel.Reading = true;
    return true;
  }
  return false;  // ERROR_BROKEN_PIPE: every write end is closed; any other error ends it too
}

void TOutputReader::FinishRead(Channel& channel) {
  using platform::Os;
  channel.Reading = false;
  DWORD read = 0;
  if (!Os().GetOverlappedResult(channel.Stream.Pipe.Get(), &channel.Overlapped, &read, FALSE)) {
    channel.Open = false;  // the end of the stream (broken pipe) or an error that ends it
    return;
  }
  try {
    channel.Stream.File->Write(channel.Buffer.data(), read);
  } catch (const platform::EOSError&) {
    // The disk refused the block (full, gone): it is lost, but the program is never left
    // blocked on a pipe that nobody reads any more. The next block tries again.
  }
}

void TOutputReader::CancelReads() {
  using platform::Os;
  for (Channel& channel : FChannels) {
    if (!channel.Reading) continue;
    Os().CancelIo(channel.Stream.Pipe.Get());
    DWORD read = 0;
    // Waits until the system has let go of the buffer. A read that completed in the meantime
    // still delivers its block.
    if (Os().GetOverlappedResult(channel.Stream.Pipe.Get(), &channel.Overlapped, &read, TRUE) &&
        read > 0) {
      try {
        channel.Stream.File->Write(channel.Buffer.data(), read);
      } catch (const platform::EOSError&) {
      }
    }
    channel.Reading = false;
  }
}

}  // namespace output
