// Where the screens put the lines below the banner's picture: the rows and columns that more
// than one part of the program draws at, named once.
#pragma once

namespace hawklet::layout {

// The lower area, under the picture and its notice: the editor's viewport, rows 18 to 24.
inline constexpr int kLowerTop = 18;
inline constexpr int kLowerBottom = 24;

// A trapped error's message (its column goes with its text).
inline constexpr int kMessageRow = 19;

// A processing run's progress line ("Attempting to delete ..."); a wait for a lock is told in
// its place.
inline constexpr int kProgressRow = 20;
inline constexpr int kProgressColumn = 27;

// The exit line: the error number, or the run's completion.
inline constexpr int kExitErrorRow = 20;
inline constexpr int kExitErrorColumn = 30;
inline constexpr int kCompletedRow = 22;
inline constexpr int kCompletedColumn = 31;
// Under the completion line, from column 1: an add command that failed, on two rows.
inline constexpr int kAddFailureRow = 23;

// The editor: its menu and each file editor's heading start at the same column, the menu's
// lines from the row under the heading's.
inline constexpr int kEditorHeadingRow = kLowerTop;
inline constexpr int kEditorColumn = 31;
inline constexpr int kMenuTop = 19;
// The menu's choice: one digit.
inline constexpr int kChoiceRow = 23;
inline constexpr int kChoiceColumn = 40;
inline constexpr int kChoiceLastColumn = 41;
// Below the heading, which stays: an entry's number, its old value and the new one's input.
inline constexpr int kEntriesTop = 19;
inline constexpr int kOldValueRow = 20;
inline constexpr int kNewValueRow = 21;
inline constexpr int kEntryNumberColumn = 2;

}  // namespace hawklet::layout
