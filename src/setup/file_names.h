// The names of the files a run works with in its directory, the same for both programs.
#pragma once

namespace hawklet {

inline constexpr char kConfigFileName[] = "HAWKLET.CFG";      // add, delete, master ad file
inline constexpr char kAdListFileName[] = "HAWKLET.LST";      // the ad entries
inline constexpr char kDeleteListFileName[] = "HAWKLET.DEL";  // the names to delete
inline constexpr char kScreenImageFileName[] = "HAWKLET.001";
inline constexpr char kLockFileName[] = "HAWKLET.LCK";
// What every name above begins with; a setup file's tag ("CFG") is what follows.
inline constexpr char kSetupFilePrefix[] = "HAWKLET.";

}  // namespace hawklet
