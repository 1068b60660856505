// A program's end as RunChild gives it back, made by hand, for the tests of what the batch makes
// of an end.
#pragma once

#include <signal.h>

#include <string>
#include <utility>

#include "base/child_run.h"

namespace hawklet::testing {

// Ended with status, having said said and (hawklet) recorded record.
inline ChildEnd Exited(int status, std::string said = "", std::string record = "") {
  ChildEnd end;
  end.started = true;
  end.waitStatus = (status & 0xff) << 8;
  end.errorOutput = std::move(said);
  end.record = std::move(record);
  return end;
}

inline ChildEnd Signaled(int signal) {
  ChildEnd end;
  end.started = true;
  end.waitStatus = signal;
  return end;
}

// Ended by the SIGTERM of its time limit.
inline ChildEnd TimedOut() {
  ChildEnd end = Signaled(SIGTERM);
  end.timedOut = true;
  return end;
}

}  // namespace hawklet::testing
