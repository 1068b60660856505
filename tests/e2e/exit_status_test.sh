#!/bin/bash
# The exit status of every way a run can end, with its output in a log: 0 after
# "HAWKLET completed", the error number after the error line or the report, 128 + signal.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

command -v zip >/dev/null || { echo "FAIL: zip is needed"; exit 1; }
VERSION=$(sed -n 's/^project(hawklet VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")

# Each case, fields split by ^: a name, what to set up (shell, in a fresh directory), the run,
# the status, a line the log must hold and, where given, what the log holds after "HAWKLET
# completed" (its lines joined by "|", the chosen ad entry as AD#.TXT; "none" for nothing).
cases=(
  "usage^:^$HAWKLET^0^HAWKLET completed"
  "--help^setup_zip^$HAWKLET --help^0^Usage: hawklet ARCHIVE"
  "--version^setup_zip^$HAWKLET --version^0^hawklet $VERSION"
  "--version and more is an archive name^setup_zip^$HAWKLET --version x^0^Attempting to insert"
  "editor left with 4^:^printf '4\\n' | $HAWKLET /ads^0^HAWKLET completed"
  "archive processed (its delete ends 12: no JUNK.TXT)^setup_zip^$HAWKLET ARC.ZIP^0^HAWKLET completed^none"
  "add into a folder that is not there^setup_zip^$HAWKLET 'NO SUCH/X.ZIP'^100^HAWKLET completed^The add command ended with status 15: zip -q 'NO SUCH/X.ZIP' AD#.TXT|zip error: Could not create output file (NO SUCH/X.ZIP)"
  "add that ends 3 after adding, through the shell^setup_zip; add_ends_3^$HAWKLET ARC.ZIP^100^HAWKLET completed^The add command ended with status 3: sh -c 'zip -q \"\$@\"; exit 3' sh ARC.ZIP A..."
  "the add's control bytes as glyphs^setup_zip; add_says_bytes^$HAWKLET ARC.ZIP^100^←[2J•AD"
  "CFG missing (setup files stretch)^rm -f HAWKLET.CFG^$HAWKLET ARC.ZIP^53^Exiting with error 53"
  "master ad file missing (rename stretch)^setup_zip; rm AD.TXT^$HAWKLET ARC.ZIP^53^Exiting with error 53"
  "ad entry's name taken^setup_zip; echo x > AD1.TXT; echo x > AD2.TXT^$HAWKLET ARC.ZIP^58^Exiting with error 58"
  "no ad entry named^setup_zip; printf '\\r\\n' > HAWKLET.LST^$HAWKLET ARC.ZIP^64^Exiting with error 64"
  "zero-byte list in the editor^: > HAWKLET.LST^printf '2\\n' | $HAWKLET /ads^62^Exiting with error 62"
  "screen image missing (report)^rm HAWKLET.001^$HAWKLET ARC.ZIP^53^File not found (while loading"
  "keys ended in the editor (report)^:^printf '1\\n' | $HAWKLET /ads^62^Input past end of file"
  "SIGTERM during the add^setup_zip; put HAWKLET.CFG 'kill -TERM \\\$PPID; sleep 5;\\r\\nzip -q -d\\r\\nAD.TXT\\r\\n'^$HAWKLET ARC.ZIP^143^Attempting to insert"
)

# HAWKLET.CFG with this add command (printf, so the shell's quotes go in as they are).
add_command() { printf '%s\r\nzip -q -d\r\nAD.TXT\r\n' "$1" > HAWKLET.CFG; }
add_ends_3() { add_command 'sh -c '\''zip -q "$@"; exit 3'\'' sh'; }
# shellcheck disable=SC2016  # the add command's own shell expands them
add_says_bytes() { add_command 'sh -c '\''printf "\033[2J\a%s gone\n" "$2"; exit 2'\'' sh'; }

setup_zip() {
  put HAWKLET.CFG 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
  put HAWKLET.DEL 'JUNK.TXT\r\n\r\n'
  put HAWKLET.LST 'AD1.TXT\r\nAD2.TXT\r\n'
  echo "the ad" > AD.TXT
  echo keep > KEEP.TXT
  zip -q ARC.ZIP KEEP.TXT
}

n=0
for entry in "${cases[@]}"; do
  IFS="^" read -r name prepare run status line below <<< "$entry"
  n=$((n + 1))
  d=$(new_dir "case$n")
  ( cd "$d" && eval "$prepare" && eval "$run" > log 2>&1 < /dev/null; echo $? > status )
  check "$name: status" "$status" "$(cat "$d/status")"
  check "$name: the log says so" "yes" "$(grep -q -F -- "$line" "$d/log" && echo yes || echo no)"
  if [ -n "$below" ]; then
    check "$name: under the completion line" "${below#none}" \
      "$(sed -n '/^HAWKLET completed$/,$p' "$d/log" | tail -n +2 | sed 's/AD[12]\.TXT/AD#.TXT/g' | paste -sd'|')"
  fi
  check "$name: no control byte in the log" "0" "$(grep -c $'[\e\a\r]' "$d/log")"
  if grep -q "Attempting to insert" "$d/log"; then
    check "$name: the master ad file back" "the ad" "$(cat "$d/AD.TXT")"
  fi
  case $name in
    --help|--version)  # answered before anything is touched: no archive, no lock file
      check "$name: nothing written" "" "$(names "$d" ! -name '.*' | grep -vx 'HAWKLET.001\|HAWKLET.CFG\|HAWKLET.DEL\|HAWKLET.LST\|AD.TXT\|KEEP.TXT\|ARC.ZIP\|log\|status')" ;;
  esac
done

finish
