// The key codes the program gives a meaning to, named once: what ReadKey gives for them.
#pragma once

namespace hawklet::key {

inline constexpr int kExtended = 0;  // a cursor, function or Alt key: no character of its own
inline constexpr int kBackspace = 8;
inline constexpr int kEnter = 13;
inline constexpr int kEsc = 27;

}  // namespace hawklet::key
