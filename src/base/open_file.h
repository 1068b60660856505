// Opening a file the program reads: a plain file or nothing, never a wait.
#pragma once

#include <string>

#include "base/file_descriptor.h"

namespace hawklet {

// Opens name for reading and gives the descriptor, owned. A FIFO, socket, device or directory is
// refused with 75 without waiting on it (a FIFO with no writer would block the open, a device
// like /dev/zero never ends); other failures raise their file error. An interrupted open is
// tried again unless the signal ends the run.
UniqueFd OpenPlainFileForReading(const std::string& name, const std::string& doing);

}  // namespace hawklet
