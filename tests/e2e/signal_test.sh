#!/bin/bash
# Every signal whose default action ends a process, sent while the add command runs in a real
# terminal (tmux at 80 x 25): the run ends with 128 + the signal, the master ad file is back
# under its own name, nothing of the command is left, and the terminal's modes (stty -a) are
# as they were before the run.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

d=$(new_dir signals)
cd "$d" || exit 1
# A sleep of its own length, so no other program's sleep is counted as ours.
sleeper="sleep 30.$$"
printf '%s\r\n' "$sleeper; true" true AD.TXT > HAWKLET.CFG
put HAWKLET.DEL '\r\n'
put HAWKLET.LST 'AD1.TXT\r\n'
printf 'The master ad.\r\n' > AD.TXT
master=$(od -c AD.TXT)

signals="HUP INT QUIT USR1 USR2 PIPE ALRM TERM STKFLT XCPU XFSZ VTALRM PROF IO PWR"
for n in $(seq "$(kill -l RTMIN)" "$(kill -l RTMAX)"); do signals="$signals $n"; done

for signal in $signals; do
  n=$signal
  case $signal in [A-Z]*) n=$(kill -l "$signal") ;; esac
  rm -f stty.before stty.after core core.*
  term_start "$d" "stty -a > stty.before; $HAWKLET ARC.ZIP; r=\$?; stty -a > stty.after; (exit \$r)"
  term_wait "Attempting to insert AD1.TXT" || continue
  pid=$(term_pgrep "^$HAWKLET ARC.ZIP\$")
  [ -n "$pid" ] || { fail "signal $signal: no hawklet found under the terminal"; continue; }
  kill -n "$n" "$pid"
  term_wait "[exit $((128 + n))]" || continue
  check "signal $signal: master ad file back" "$master" "$(od -c AD.TXT 2>/dev/null)"
  check "signal $signal: nothing under the entry's name" "no" "$([ -e AD1.TXT ] && echo yes || echo no)"
  check "signal $signal: the terminal's modes as before" "$(cat stty.before)" "$(cat stty.after)"
  check "signal $signal: no sleeper left" "0" "$(pgrep -fc "^$sleeper\$")"
done

finish
