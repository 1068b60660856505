// The last part of a slash-separated name, for a file's path and an archive member's alike.
#pragma once

#include <string>
#include <string_view>

namespace hawklet {

// The part after the last slash, trailing slashes aside ("a/b/" gives "b"); "/" for a name of
// slashes alone, the name itself when it has no slash.
inline std::string LastPart(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

}  // namespace hawklet
