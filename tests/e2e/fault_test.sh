#!/bin/bash
# The fault suite: runs stopped by SIGTERM or SIGKILL at random moments, over a real zip with a
# slow archiver, and editor writes stopped the same way. A run sent SIGTERM ends 143 with the
# master ad file under its own name and no temporary file left, or 0 when it finished first,
# with exactly one ad and no junk in the archive (and some trial must have been stopped);
# after SIGKILL, where nothing can run, it is whole under its own name or the chosen entry's,
# never anywhere else, and renaming it back (the README's recovery step) restores it. A setup file is never left cut short, and the
# new file a killed editor write leaves is removed by the next editor run.
# zip's own temporary file (zi and six characters) is zip's: zip alone, sent SIGTERM, leaves it
# now and then. Those are counted, not failed; every other file left behind is a failure.
#   fault_test.sh HAWKLET IMAGE       (TRIALS=200 EDITOR_TRIALS=100 LANES=4 by default)
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
# A sanitized build's leak check cannot run under ptrace: the runs under strace go without it.
NO_LEAK_CHECK="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
TRIALS=${TRIALS:-200}
EDITOR_TRIALS=${EDITOR_TRIALS:-100}

base=$(new_dir base)
cd "$base" || exit 1
for f in A B C D E; do echo "file $f" > "$f.DAT"; done
echo junk > JUNK.TXT
echo spam > SPAM.NFO
zip -q ARC.ZIP A.DAT B.DAT C.DAT D.DAT E.DAT JUNK.TXT SPAM.NFO
rm -f ./*.DAT JUNK.TXT SPAM.NFO
printf 'The master ad.\r\n' > AD.TXT
# The archiver is slowed by a random pause before each command, so a signal can land anywhere.
cat > slow.sh <<'SH'
#!/bin/sh
sleep "0.0$(( $(od -An -N1 -tu1 /dev/urandom) % 10 ))"
exec zip "$@"
SH
chmod +x slow.sh
put HAWKLET.CFG './slow.sh -q\r\n./slow.sh -q -d\r\nAD.TXT\r\n'
put HAWKLET.DEL 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n'
put HAWKLET.LST 'AD1.TXT\r\nAD2.TXT\r\nAD3.TXT\r\n'
master=$(od -c AD.TXT)

# Waits until no process works in the directory any more (a killed run's archiver goes on).
wait_for_strays() {
  local dir=$1 i p busy
  for i in $(seq 1 100); do
    busy=0
    for p in /proc/[0-9]*; do
      [ "$p/cwd" -ef "$dir" ] && busy=1 && break  # a test of the shell's own: no fork
    done
    [ $busy = 0 ] && return 0
    sleep 0.05
  done
}

random_ms() { echo $(( $(od -An -N2 -tu2 /dev/urandom) % $1 )); }

# The archive's members that are ads, and that are junk.
ads_in() { unzip -Z1 ARC.ZIP 2>/dev/null | grep -cxE 'AD[123].TXT'; }
junk_in() { unzip -Z1 ARC.ZIP 2>/dev/null | grep -cxE 'JUNK.TXT|SPAM.NFO'; }

failures_before=$FAILURES
# The trials run in lanes side by side, each in a directory of its own; a lane adds up its
# counts and failures in a file, and its lines are shown once all have ended.
LANES=${LANES:-4}
run_lane() {  # run_lane FIRST: the trials FIRST, FIRST + LANES, ...
  local trial
  term=0 kill=0 recovered=0 finished=0 zip_temps=0 interrupted=0
  for trial in $(seq "$1" "$LANES" "$TRIALS"); do
    d="$SCRATCH/trial$trial"
    cp -r "$base" "$d"
    cd "$d" || exit 1
    signal=TERM
    [ $((trial % 2)) = 0 ] && signal=KILL
    "$HAWKLET" ARC.ZIP > run.log 2>&1 < /dev/null &
    pid=$!
    sleep "$(printf '0.%03d' "$(random_ms 260)")"
    kill -s $signal $pid 2>/dev/null
    { wait $pid; } 2>/dev/null
    status=$?
    cd "$SCRATCH" && wait_for_strays "$d" && cd "$d" || exit 1
    [ $status = 0 ] && finished=$((finished + 1))
    places=$(for f in AD.TXT AD1.TXT AD2.TXT AD3.TXT; do [ -e "$f" ] && echo "$f"; done | tr '\n' ' ')
    if [ $signal = TERM ]; then
      term=$((term + 1))
      # Stopped (143, the master ad file home, checked below), or done before the signal came:
      # then the whole work is in the archive, one ad and no junk.
      case $status in
        143) interrupted=$((interrupted + 1)) ;;
        0) [ "$(ads_in) $(junk_in)" = "1 0" ] ||
             fail "trial $trial (SIGTERM, status 0): $(ads_in) ads and $(junk_in) unwanted files in the archive" ;;
        *) fail "trial $trial (SIGTERM): status $status, neither 143 nor 0" ;;
      esac
      [ "$places" = "AD.TXT " ] || fail "trial $trial (SIGTERM, status $status): master ad file at [$places]"
      [ "$(od -c AD.TXT 2>/dev/null)" = "$master" ] || fail "trial $trial: master ad file changed"
      names . | grep -qE '^zi[A-Za-z0-9]{6}$' && zip_temps=$((zip_temps + 1))
      leftovers=$(names . | grep -v -x -e ARC.ZIP -e AD.TXT -e slow.sh -e run.log -e HAWKLET.001 \
        -e HAWKLET.CFG -e HAWKLET.DEL -e HAWKLET.LST -e HAWKLET.LCK -e 'zi[A-Za-z0-9]\{6\}' |
        tr '\n' ' ')
      [ -z "$leftovers" ] || fail "trial $trial (SIGTERM): left behind [$leftovers]"
    else
      kill=$((kill + 1))
      [ $status = 137 ] || [ $status = 0 ] || fail "trial $trial (SIGKILL): status $status, neither 137 nor 0"
      case "$places" in
        "AD.TXT ") ;;
        "AD1.TXT " | "AD2.TXT " | "AD3.TXT ")
          mv -n "${places% }" AD.TXT  # the recovery step
          recovered=$((recovered + 1)) ;;
        *) fail "trial $trial (SIGKILL): master ad file at [$places]" ;;
      esac
      [ "$(od -c AD.TXT 2>/dev/null)" = "$master" ] || fail "trial $trial (SIGKILL): master ad file not whole"
    fi
    cd "$SCRATCH" && rm -rf "$d"
  done
  echo "$term $kill $recovered $finished $zip_temps $interrupted $((FAILURES - failures_before))" \
    > "$SCRATCH/lane$1.counts"
}
for lane in $(seq 1 "$LANES"); do run_lane "$lane" > "$SCRATCH/lane$lane.log" 2>&1 & done
wait
term=0 kill=0 recovered=0 finished=0 zip_temps=0 interrupted=0
for lane in $(seq 1 "$LANES"); do
  cat "$SCRATCH/lane$lane.log"
  read -r t k r f z i failed < "$SCRATCH/lane$lane.counts" || { fail "lane $lane left no counts"; continue; }
  term=$((term + t)) kill=$((kill + k)) recovered=$((recovered + r)) finished=$((finished + f))
  zip_temps=$((zip_temps + z)) interrupted=$((interrupted + i)) FAILURES=$((FAILURES + failed))
done
# Trials that all finished before their signal tried nothing.
[ $term = 0 ] || [ $interrupted -gt 0 ] || fail "no SIGTERM trial was interrupted (all $term ended 0)"
echo "processing: $TRIALS trials ($term SIGTERM, $interrupted of them interrupted, $kill SIGKILL)," \
  "$finished finished before the signal, $recovered recovered by renaming back," \
  "$((FAILURES - failures_before)) failures; zip left its own temporary file after $zip_temps SIGTERMs"

# Editor writes: keys from a pipe, the run stopped at a random moment around its write.
ed=$(new_dir editor)
cd "$ed" || exit 1
old=$(printf 'OLD1\r\nOLD2\r\n\r\n\r\n\r\n' | od -c)
new=$(printf 'NEW1\r\nNEW2\r\nNEW3\r\nNEW4\r\nNEW5\r\n' | od -c)
failures_before=$FAILURES
olds=0 news=0 leftovers=0
for trial in $(seq 1 "$EDITOR_TRIALS"); do
  printf 'OLD1\r\nOLD2\r\n\r\n\r\n\r\n' > HAWKLET.DEL
  signal=TERM
  [ $((trial % 2)) = 0 ] && signal=KILL
  # The last entry's Enter goes in, then the signal follows within a moment: the write is in
  # that moment, so some runs are stopped before it and some after.
  rm -f keys && mkfifo keys
  "$HAWKLET" /ads < keys > run.log 2>&1 &
  pid=$!
  exec 3> keys
  printf '3\nNEW1\nNEW2\nNEW3\nNEW4\nNEW' >&3
  sleep 0.03
  delay=$(random_ms 4)
  printf '5\n4\n' >&3
  [ "$delay" -gt 0 ] && sleep "0.00$delay"
  kill -s $signal $pid 2>/dev/null
  exec 3>&-
  { wait $pid; } 2>/dev/null
  now=$(od -c HAWKLET.DEL)
  if [ "$now" = "$old" ]; then
    olds=$((olds + 1))
  elif [ "$now" = "$new" ]; then
    news=$((news + 1))
  elif [ -z "$now" ] && [ ! -e HAWKLET.DEL ]; then
    fail "editor trial $trial ($signal): HAWKLET.DEL is gone"
  else
    fail "editor trial $trial ($signal): HAWKLET.DEL cut short or mixed"
  fi
  if [ $signal = TERM ] && names . | grep -q '^\.HAWKLET'; then
    fail "editor trial $trial (SIGTERM): a temporary file was left"
  fi
  if [ $signal = KILL ]; then
    # SIGKILL may leave the half-written new file; the next editor run removes it.
    names . | grep -q '^\.HAWKLET' && leftovers=$((leftovers + 1))
    printf '4\n' | "$HAWKLET" /ads > next.log 2>&1
    left=$(names . | grep '^\.HAWKLET' | tr '\n' ' ')
    [ -z "$left" ] || fail "editor trial $trial (SIGKILL): the next editor run left [$left]"
    [ "$(od -c HAWKLET.DEL)" = "$now" ] || fail "editor trial $trial: the next run changed HAWKLET.DEL"
  fi
done
echo "editor: $EDITOR_TRIALS trials, $olds left the old file, $news wrote the new one," \
  "$leftovers SIGKILLs left a new file that the next editor run removed," \
  "$((FAILURES - failures_before)) failures"

# One write held at its fsync and killed there, so a new file is surely left: the next editor
# run removes it, and the setup file is the old one.
printf 'OLD1\r\nOLD2\r\n\r\n\r\n\r\n' > HAWKLET.DEL
printf '3\nNEW1\nNEW2\nNEW3\nNEW4\nNEW5\n4\n' > keys.txt
env "$NO_LEAK_CHECK" strace -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=3000000 \
  "$HAWKLET" /ads < keys.txt > run.log 2>&1 &
tracer=$!
for i in $(seq 1 100); do names . | grep -q '^\.HAWKLET\.DEL\.[0-9]*\.new$' && break; sleep 0.05; done
kill -KILL "$(pgrep -P "$tracer" -f "^$HAWKLET /ads\$")"  # strace's child: this run's, no other test's
{ wait $tracer; } 2>/dev/null
check "killed at the fsync: a new file was left" "1" "$(names . | grep -c '^\.HAWKLET\.DEL\.[0-9]*\.new$')"
check "killed at the fsync: the old HAWKLET.DEL" "$old" "$(od -c HAWKLET.DEL)"
printf '4\n' | "$HAWKLET" /ads > next.log 2>&1
check "the next editor run removed it" "" "$(names . | grep '^\.HAWKLET' | tr '\n' ' ')"

finish
