// Opening a file below a directory held open, never through a symbolic link and never above
// that directory, whatever others rename meanwhile in the folders between.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"

namespace hawklet {

// How a path below the directory is resolved.
enum class Resolve {
  kAny,           // the kernel's openat2 where it has one, else one component at a time
  kByComponents,  // one O_NOFOLLOW openat a component (what kAny falls back on)
};

// Opens relative (a path below directory: no leading slash, no ".." component) with flags
// (O_CLOEXEC and O_NOFOLLOW are added). A symbolic link anywhere on the way fails with ELOOP,
// a ".." or an absolute path with EXDEV; other failures are the open's own, in errno. "" or "."
// opens the directory itself again.
UniqueFd OpenBeneath(int directory, std::string_view relative, int flags, mode_t mode = 0,
                     Resolve resolve = Resolve::kAny);

// Whether a path is one OpenBeneath would take: relative, no ".." component.
bool StaysBeneath(std::string_view relative);

// The absolute path a name leads to, each link on the way followed only where root or this
// process's user owns it: a link that another user made, in a folder they may write, could lead
// anywhere (a folder of root's) by the time it is opened. nullopt, with why set, where a link is
// another user's or the links go round; from the first part that is not there on, the rest
// stays as it is named.
std::optional<std::string> TrustedPath(std::string_view path, std::string& why);

// Opens an absolute path that holds no link (as TrustedPath gives one) without following any:
// a folder on it that someone replaces by a link meanwhile is ELOOP, never followed.
UniqueFd OpenWithoutLinks(const std::string& absolute, int flags, mode_t mode = 0);

}  // namespace hawklet
