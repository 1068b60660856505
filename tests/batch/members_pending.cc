// Stand-ins for the arj, lha and arc header readers until their own files are in the tree,
// so the member tests link; tests/CMakeLists.txt leaves this file out once they are.
#include "batch/members.h"

namespace hawklet::batch {
namespace {
Members NotYet() {
  Members members;
  members.problem = "no reader for this type in this build";
  return members;
}
}  // namespace

Members ReadArjMembers(int) { return NotYet(); }
Members ReadLhaMembers(int) { return NotYet(); }
Members ReadArcMembers(int) { return NotYet(); }

}  // namespace hawklet::batch
