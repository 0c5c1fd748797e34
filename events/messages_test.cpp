// The message table as it is compiled into the built vexKeplow.exe, read back the way Event
// Viewer reads it: the executable loaded as a data file, each event's text formatted with the
// inserts the host gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/host_events.h"
#include "events/messages.h"
#include "testing/child_script.h"

namespace {

// The text of the event as the log's reader would show it; empty when the table has none.
std::wstring Formatted(HMODULE module, const events::Event& event) {
  // With FORMAT_MESSAGE_ARGUMENT_ARRAY the inserts are read as an array of pointer-sized values,
  // so %1 takes element 0, %2 element 1 and so on. The array only borrows the strings:
  // event.Inserts must stay unchanged until FormatMessageW returns.
  std::vector<DWORD_PTR> arguments;
  for (const auto& insert : event.Inserts) arguments.push_back(reinterpret_cast<DWORD_PTR>(insert.c_str()));
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text itself and stores its
  // address in buffer, hence the cast of a pointer to a pointer. The size 0 is then a minimum, not
  // a limit, and language 0 lets the system go through its usual order of languages.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      module, event.Id, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
      reinterpret_cast<va_list*>(arguments.data()));
  // The pointer stays null when nothing was formatted, for instance because the table lacks the
  // ID; the caller tells this by the empty string.
  if (buffer == nullptr) return {};
  // The returned length leaves out the terminating null, so it is the exact size of the copy.
  std::wstring text(buffer, length);
  LocalFree(buffer);
  return text;
}

// Builds each sample with the host's own event functions, formats it from the executable's table
// and compares the result with a start written out here. The catalogue is kept by hand: a new
// event is checked only once it has an entry.
TEST(EventMessages, EveryEventsTextIsInTheBuiltHostWithAllItsInserts) {
  // Loaded this way the executable is only mapped for its resources: none of its code runs and its
  // imports are not resolved.
  const HMODULE host = LoadLibraryExW(testing_support::HostPath().c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  // Must hold before any formatting: given a null module, FormatMessageW would search the test's
  // own executable instead.
  ASSERT_NE(host, nullptr) << GetLastError();
  const output::Trouble rotation{output::TroubleKind::RotationRefused, L"C:\\logs\\out.log",
                                 ERROR_SHARING_VIOLATION, 0};
  // The event takes its totals apart from the trouble: the entry below passes 2 and 8192, which is
  // what Admit returns for two such refusals of 4096 bytes.
  const output::Trouble write{output::TroubleKind::WriteRefused, L"C:\\logs\\out.log",
                              ERROR_DISK_FULL, 4096};
  const output::Trouble link{output::TroubleKind::LinkRefused, L"C:\\logs\\out.log.1",
                             ERROR_CANT_ACCESS_FILE, 0};
  const output::Trouble unlisted{output::TroubleKind::OldFilesUnlisted, L"C:\\logs\\out.log",
                                 ERROR_ACCESS_DENIED, 0};
  // Where a system error text follows, the expected start breaks off before it, since that wording
  // depends on the system's language. Durations are cut to whole seconds, not rounded: 1500 ms
  // reads 1 s, 65000 ms reads 1 min 5 s, while 500 ms stays in milliseconds. ProgramEnded appears
  // twice because its exit code chooses between two IDs.
  const struct {
    events::Event event;
    const wchar_t* text_start;
  } catalogue[] = {
      {events::ConfigurationUnusable(L"the value StopTimeout of HKLM\\X must be REG_DWORD", 13),
       L"The service could not start: the value StopTimeout"},
      {events::ProgramCannotStart(L"C:\\Apps\\app.exe", 2),
       L"The service could not start its program C:\\Apps\\app.exe: "},
      {events::StartStepFailed(L"the output file C:\\x.log cannot be opened", 3),
       L"The service could not start: the output file C:\\x.log cannot be opened: "},
      {events::ProgramEnded(L"C:\\Apps\\app.exe", 0xC0000005, 65000),
       L"The program C:\\Apps\\app.exe ended by itself after running for 1 min 5 s, with exit "
       L"code 3221225477 (0xC0000005): an access violation"},
      {events::ProgramEnded(L"C:\\Apps\\app.exe", 0, 500),
       L"The program C:\\Apps\\app.exe ended by itself after running for 500 ms, with exit code "
       L"0 (0x00000000): success"},
      {events::ProgramFinished(L"C:\\Apps\\app.exe", 3, 2000),
       L"The program C:\\Apps\\app.exe ended by itself after running for 2 s, with exit code 3 "
       L"(0x00000003), which SuccessExitCodes lists as finished."},
      {events::ProgramRestarting(L"C:\\Apps\\app.exe", 1, 1500, 4000, 3),
       L"The program C:\\Apps\\app.exe ended after running for 1 s, with exit code 1 "
       L"(0x00000001): "},
      {events::StopForced(L"C:\\Apps\\app.exe", L"WM_CLOSE to its 1 window, then WM_QUIT", 10200),
       L"The program C:\\Apps\\app.exe did not end when asked to and was ended by force. Tried "
       L"first: WM_CLOSE to its 1 window, then WM_QUIT. The stop took 10 s."},
      {events::StopStepClosed(L"C:\\Apps\\app.exe", L"its stop command", true,
                              L"its stop command's result: exit code 0", 1500),
       L"The program C:\\Apps\\app.exe ended at the stop on its stop command; its stop command's "
       L"result: exit code 0. The stop took 1 s."},
      {events::HookFailed(L"PostStartCommand", L"C:\\Apps\\register.exe", L"exit code 2"),
       L"The PostStartCommand C:\\Apps\\register.exe did not succeed; its result: exit code 2. "
       L"Nothing else follows from it"},
      {events::ProgramDumped(L"C:\\Apps\\app.exe", 4242, L"its health check failed",
                             L"D:\\dumps\\app-2026-12-17T134512-pid4242-health.dmp"),
       L"A dump of the program C:\\Apps\\app.exe (process 4242) was written before the host "
       L"ended it (its health check failed): D:\\dumps\\app-"},
      {events::ProgramDumpFailed(L"C:\\Apps\\app.exe", 4242, L"it did not close within the stop's time",
                                 L"D:\\dumps\\app-2026-12-17T134512-pid4242-stop.dmp",
                                 L"creating the file", ERROR_ACCESS_DENIED),
       L"No dump of the program C:\\Apps\\app.exe (process 4242) was written before the host "
       L"ended it (it did not close within the stop's time): creating the file failed for "},
      {events::PriorityLeftOut(L"C:\\Apps\\app.exe", L"high", ERROR_NOT_ALL_ASSIGNED),
       L"The program C:\\Apps\\app.exe runs with the priority class high, but its job cannot "
       L"hold that class for the processes it starts: "},
      {events::OutputTrouble(rotation, 3, 0), L"The output file C:\\logs\\out.log could not be rotated"},
      {events::OutputTrouble(write, 2, 8192), L"A write to the output file C:\\logs\\out.log was refused"},
      {events::OutputTrouble(link, 1, 0), L"The output file C:\\logs\\out.log.1 is a symbolic link"},
      {events::OutputTrouble(unlisted, 1, 0),
       L"The rotated files of the output file C:\\logs\\out.log could not be listed"},
      {events::HealthRecycle(L"C:\\Apps\\check.exe --ping", 3, L"exit code 2",
                             L"C:\\Apps\\app.exe", 1460),
       L"The health command C:\\Apps\\check.exe --ping failed 3 times in a row; its last result: "
       L"exit code 2. The program C:\\Apps\\app.exe was stopped"},
      {events::MemoryRecycle(L"C:\\Apps\\app.exe", 300ull << 20, 256, L"its process tree", 1816),
       L"The program C:\\Apps\\app.exe had 300 MB of private memory committed (314572800 bytes, "
       L"its process tree), more than MemoryLimitMB allows (256 MB)."},
      {events::StartGateFailed(L"C:\\Apps\\wait-db.exe", L"exit code 4", 1068),
       L"The service could not start: its start gate C:\\Apps\\wait-db.exe did not let the "
       L"start go on; its result: exit code 4."},
  };
  for (const auto& entry : catalogue) {
    // Adds the event's ID to each failure message, as the checks are the same lines for every
    // entry.
    SCOPED_TRACE(entry.event.Id);
    const std::wstring text = Formatted(host, entry.event);
    // Ends the test on an empty text, because back() below needs at least one character.
    ASSERT_FALSE(text.empty()) << "no text for the ID: " << GetLastError();
    // Searching backwards from position 0 can match only there, so this tests for a prefix without
    // looking through the rest.
    EXPECT_EQ(text.rfind(entry.text_start, 0), 0u) << testing::PrintToString(text);
    // Covers what lies past the compared start: an insert that the table's text never uses is not
    // found. Each one must appear exactly as the host gave it.
    for (const auto& insert : entry.event.Inserts)
      EXPECT_NE(text.find(insert), std::wstring::npos) << testing::PrintToString(insert);
    // The whole text is searched, inserts included, so no sample in the catalogue may contain a
    // percent sign itself.
    EXPECT_EQ(text.find(L'%'), std::wstring::npos) << "an insert the host does not give";
    // A message table text ends with a line break unless its source closes it with %0.
    EXPECT_NE(text.back(), L'\n') << "no line break after the text";
  }
  FreeLibrary(host);
}

}  // namespace
