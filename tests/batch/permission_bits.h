// Root reads, writes and searches past a file's permission bits; tests of "permission denied"
// need the bits to count, so this drops that power from the calling thread while it lives.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hawklet::testing {

class PermissionBitsCount {
 public:
  PermissionBitsCount() {
    if (geteuid() != 0) {
      active_ = true;
      return;
    }
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
    active_ = dropped_;
  }
  ~PermissionBitsCount() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  PermissionBitsCount(const PermissionBitsCount&) = delete;
  PermissionBitsCount& operator=(const PermissionBitsCount&) = delete;

  // False when root could not give the power up: the test cannot see a denial then.
  bool active() const { return active_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
  bool active_ = false;
};

}  // namespace hawklet::testing
