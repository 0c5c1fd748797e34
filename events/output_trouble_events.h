// Output file trouble as events: at most one per file per hour, carrying how many troubles and
// dropped bytes there were since the last event about that file.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "output/output_trouble.h"

namespace events {

// Decides which troubles become events. Time is given in milliseconds of any steady clock.
class TTroubleLimiter {
 public:
  static constexpr ULONGLONG kInterval = 60 * 60 * 1000;  // one event per file per hour

  struct Decision {
    bool Write = false;
    unsigned long long Troubles = 0;      // since the last event about the file, this one included
    unsigned long long BytesDropped = 0;  // likewise
  };
  // Counts the trouble; says to write when the file has had no event for an hour (or ever).
  Decision Admit(const output::Trouble& trouble, ULONGLONG now);

 private:
  struct FileState {
    bool Reported = false;
    ULONGLONG LastEvent = 0;
    unsigned long long Troubles = 0;
    unsigned long long BytesDropped = 0;
  };
  std::map<std::wstring, FileState> files_;  // by the file's path as the output side names it
};

// Where the output troubles of this process are written: the service's name as the source.
// Until it is called with a name, troubles are neither counted nor written.
void SetOutputTroubleSource(const std::wstring& source);

// An output::TroubleSink: counts the trouble and writes the event when the limiter admits it.
// Any thread; never throws.
void ReportOutputTrouble(const output::Trouble& trouble) noexcept;

}  // namespace events
