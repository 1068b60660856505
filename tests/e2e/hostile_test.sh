#!/bin/bash
# Hostile set-ups for a processing run, as an attacker or a careless operator makes them: each
# is refused with its number before anything runs, or ended by a signal, and in every case the
# master ad file ends under its own name and no setup file is touched. Then the locks shared
# through a master ad file elsewhere, a command that ignores SIGTERM, and bounded reading.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
# A sanitized build's leak check cannot run under ptrace: the runs under strace go without it.
NO_LEAK_CHECK="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# The archiver, recorded: every command that runs leaves a line in "ran".
cat > "$SCRATCH/rec" <<'SH'
#!/bin/sh
echo "$*" >> ran
exec zip "$@"
SH
chmod +x "$SCRATCH/rec"
REC="$SCRATCH/rec"

cfg() { printf '%s\r\n' "$@" > HAWKLET.CFG; }  # cfg ADD DELETE MASTER, in the directory

fixture() {  # fixture NAME: a directory ready for a run, with its lock file already there
  local d
  d=$(new_dir "$1")
  (
    cd "$d" || exit 1
    echo junk > JUNK.TXT && echo keep > KEEP.TXT && zip -q ARC.ZIP JUNK.TXT KEEP.TXT
    rm -f JUNK.TXT KEEP.TXT
    printf 'The master ad.\r\n' > AD.TXT
    cfg "$REC -q" "$REC -q -d" AD.TXT
    put HAWKLET.DEL 'JUNK.TXT\r\n\r\n'
    put HAWKLET.LST 'AD1.TXT\r\n'
    : > HAWKLET.LCK
  )
  echo "$d"
}

# What the run must not change: each file's type, and a plain file's bytes.
snapshot() {
  local f
  for f in HAWKLET.CFG HAWKLET.DEL HAWKLET.LST HAWKLET.001 HAWKLET.LCK ARC.ZIP; do
    if [ -L "$f" ]; then
      echo "$f link $(readlink "$f")"
    elif [ -f "$f" ]; then
      echo "$f $(md5sum < "$f")"
    else
      echo "$f $(stat -c %F "$f" 2>/dev/null)"
    fi
  done
}

MASTER=$(printf 'The master ad.\r\n' | od -c)

# The checks every case shares: the status, the words of the refusal, nothing run, the
# master ad file home, every setup file as it was.
check_refused() {  # check_refused CASE DIR STATUS EXPECTED-STATUS TEXT BEFORE
  local name=$1 d=$2
  check "$name: exit status" "$4" "$3"
  [ -z "$5" ] || check "$name: says why" "yes" "$(grep -qF -- "$5" "$d/log" && echo yes || echo no)"
  check "$name: nothing ran" "" "$(cat "$d/ran" 2>/dev/null)"
  check "$name: master ad file under its own name" "$MASTER" "$(od -c < "$d/AD.TXT" 2>/dev/null)"
  check "$name: no file under the entry's name" "no" "$([ -e "$d/AD1.TXT" ] && echo yes || echo no)"
  check "$name: setup files as they were" "$6" "$(cd "$d" && snapshot)"
}

# --- A read-only file system: no lock file there is 70 before anything; with one, the lock is
# taken through a read-only open and the rename is refused with 70.
read_only_case() {
  local ro="$SCRATCH/ro" with result
  mkdir -p "$ro"
  if ! mount -t tmpfs tmpfs "$ro" 2>/dev/null; then
    skip "a read-only file system cannot be mounted here"
    return
  fi
  for with in without with; do
    rm -rf "${ro:?}"/*
    cp -r "$(fixture "ro-$with")/." "$ro/"
    [ $with = without ] && rm "$ro/HAWKLET.LCK"
    (cd "$ro" && cfg "zip -q" "echo ran >> $SCRATCH/ro-ran-$with; zip -q -d" AD.TXT)
    mount -o remount,bind,ro "$ro"
    (cd "$ro" && "$HAWKLET" ARC.ZIP > "$SCRATCH/ro-$with.log" 2>&1 < /dev/null)
    result=$?
    mount -o remount,bind,rw "$ro"
    check "read-only, lock file $with: 70" "70" "$result"
    check "read-only, lock file $with: master ad file home" "$MASTER" "$(od -c < "$ro/AD.TXT")"
  done
  check "read-only, no lock file: refused before anything ran" "no" \
    "$([ -e "$SCRATCH/ro-ran-without" ] && echo yes || echo no)"
  check "read-only, no lock file: says so" "1" \
    "$(grep -c '^Permission denied (while locking HAWKLET.LCK' "$SCRATCH/ro-without.log")"
  check "read-only, lock file there: the run went on to the rename" "1" \
    "$(grep -c '^Exiting with error 70$' "$SCRATCH/ro-with.log")"
  umount "$ro"
}
mount_case_only

# --- The table: CASE | ARCHIVE NAME | STATUS | WHAT THE RUN SAYS | PREPARATION (in the directory)
mkdir -p "$SCRATCH/elsewhere"
while IFS='|' read -r name archive status text prep; do
  [ -z "$name" ] && continue
  d=$(fixture "$name")
  (cd "$d" && eval "$prep")
  before=$(cd "$d" && snapshot)
  start=$(date +%s%N)
  (cd "$d" && timeout 10 "$HAWKLET" "$archive" > log 2>&1 < /dev/null)
  result=$?
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  check_refused "$name" "$d" "$result" "$status" "$text" "$before"
  check "$name: refused at once, no wait" "yes" "$([ $ms -lt 2000 ] && echo yes || echo "no, $ms ms")"
done <<'TABLE'
symlinked lock|ARC.ZIP|70|(while locking HAWKLET.LCK (a symbolic link)|rm HAWKLET.LCK; ln -s "$SCRATCH/elsewhere/victim" HAWKLET.LCK
lock a directory|ARC.ZIP|70|(while locking HAWKLET.LCK (not a plain file)|rm HAWKLET.LCK; mkdir HAWKLET.LCK
lock a FIFO|ARC.ZIP|70|(while locking HAWKLET.LCK (not a plain file)|rm HAWKLET.LCK; mkfifo HAWKLET.LCK
FIFO HAWKLET.CFG|ARC.ZIP|75|Exiting with error 75|rm HAWKLET.CFG; mkfifo HAWKLET.CFG
FIFO HAWKLET.DEL|ARC.ZIP|75|Exiting with error 75|rm HAWKLET.DEL; mkfifo HAWKLET.DEL
socket HAWKLET.CFG|ARC.ZIP|75|Exiting with error 75|rm HAWKLET.CFG; python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("HAWKLET.CFG")'
HAWKLET.CFG a link to /dev/zero|ARC.ZIP|75|Exiting with error 75|rm HAWKLET.CFG; ln -s /dev/zero HAWKLET.CFG
FIFO image|ARC.ZIP|75|Path/File access error (while loading the screen image HAWKLET.001: not a plain file|rm HAWKLET.001; mkfifo HAWKLET.001
image a link to /dev/zero|ARC.ZIP|75|Path/File access error (while loading the screen image HAWKLET.001|rm HAWKLET.001; ln -s /dev/zero HAWKLET.001
empty add command|ARC.ZIP|5|Exiting with error  5|cfg "" "$REC -q -d" AD.TXT
empty delete command|JUNK.TXT|5|Exiting with error  5|cfg "$REC -q" "" AD.TXT
archive name the master ad file|AD.TXT|64|Exiting with error 64|
archive name the master ad file by another path|../archive name the master ad file by another path/AD.TXT|64|Exiting with error 64|
archive name a hard link to the master ad file|NEW.ZIP|64|Exiting with error 64|ln AD.TXT NEW.ZIP
archive name a link to HAWKLET.CFG|CFG.ZIP|64|Exiting with error 64|ln -s HAWKLET.CFG CFG.ZIP
archive name HAWKLET.001|HAWKLET.001|64|Exiting with error 64|
archive name HAWKLET.LCK|./HAWKLET.LCK|64|Exiting with error 64|
archive name HAWKLET.DEL|HAWKLET.DEL|64|Exiting with error 64|
TABLE
# A master ad file that is there but no plain file is refused before anything runs: a FIFO
# added nothing and a directory an empty entry, and both runs ended "completed".
for kind in fifo directory; do
  d=$(fixture "master ad file a $kind")
  (cd "$d" && rm AD.TXT && if [ $kind = fifo ]; then mkfifo AD.TXT; else mkdir AD.TXT; fi)
  (cd "$d" && timeout 10 "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null)
  check "master ad file a $kind: exit status" "75" "$?"
  check "master ad file a $kind: nothing ran" "" "$(cat "$d/ran" 2>/dev/null)"
  check "master ad file a $kind: left as it was" "$kind" \
    "$([ -p "$d/AD.TXT" ] && echo fifo; [ -d "$d/AD.TXT" ] && echo directory)"
  check "master ad file a $kind: the archive untouched" "JUNK.TXT KEEP.TXT " \
    "$(unzip -Z1 "$d/ARC.ZIP" | sort | tr '\n' ' ')"
done

check "the symlinked lock made no file where it pointed" "no" \
  "$([ -e "$SCRATCH/elsewhere/victim" ] && echo yes || echo no)"

# --- COMSPEC without a slash: found along PATH, never in the current directory.
d=$(fixture comspec)
printf '#!/bin/sh\necho planted > planted\n' > "$d/sh"
chmod +x "$d/sh"
(cd "$d" && COMSPEC=sh PATH=".:$PATH" "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null)
check "COMSPEC=sh: completed" "0" "$?"
check "COMSPEC=sh: the sh in the directory never ran" "no" "$([ -e "$d/planted" ] && echo yes || echo no)"
check "COMSPEC=sh: the commands ran through PATH's sh" "2" "$(wc -l < "$d/ran" | tr -d ' ')"
d=$(fixture comspec-missing)
(cd "$d" && COMSPEC=no-such-shell "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null)
check "COMSPEC not along PATH: 5" "5" "$?"
check "COMSPEC not along PATH: the error line" "1" "$(grep -c '^Exiting with error  5$' "$d/log")"

# --- Signals from the run's own writes, while the ad carries its entry's name.
# The log over its file-size limit: SIGXFSZ ends the run, the master ad file goes home.
d=$(fixture file-size-limit)
(cd "$d" && cfg "sleep 0.2; printf '%05000d\n' 0 >&2; $REC -q" "$REC -q -d" AD.TXT)
(cd "$d" && ulimit -f 2 && "$HAWKLET" ARC.ZIP > log 2> err < /dev/null) 2>/dev/null
check "ulimit -f: ended by SIGXFSZ" "153" "$?"
check "ulimit -f: master ad file home" "$MASTER" "$(od -c < "$d/AD.TXT" 2>/dev/null)"
check "ulimit -f: nothing under the entry's name" "no" "$([ -e "$d/AD1.TXT" ] && echo yes || echo no)"
# The log pipe closed: SIGPIPE, the same.
d=$(fixture closed-pipe)
(cd "$d" && cfg "sleep 0.5; echo late >&2; $REC -q" "$REC -q -d" AD.TXT)
(cd "$d" && "$HAWKLET" ARC.ZIP < /dev/null | grep -q -m 1 'Attempting to insert'; echo "${PIPESTATUS[0]}" > status)
check "closed log pipe: ended by SIGPIPE" "141" "$(cat "$d/status")"
check "closed log pipe: master ad file home" "$MASTER" "$(od -c < "$d/AD.TXT" 2>/dev/null)"
check "closed log pipe: nothing under the entry's name" "no" "$([ -e "$d/AD1.TXT" ] && echo yes || echo no)"

# --- A signal ignored by whoever started the run (nohup) stays ignored: the run completes.
d=$(fixture nohup)
(cd "$d" && cfg "sleep 0.5; $REC -q" "$REC -q -d" AD.TXT)
(cd "$d" && trap '' HUP && exec "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null) &
pid=$!
for i in $(seq 1 100); do grep -q 'Attempting to insert' "$d/log" 2>/dev/null && break; sleep 0.05; done
kill -HUP $pid
wait $pid
check "SIGHUP ignored at start: the run completes" "0" "$?"
check "SIGHUP ignored at start: the ad went in" "1" "$(unzip -Z1 "$d/ARC.ZIP" | grep -c '^AD1.TXT$')"

# --- A command that ignores SIGTERM: its whole group gets the grace period, then SIGKILL, and
# the lock is let go only when nothing of it is left.
d=$(fixture ignores-term)
sleeper="sleep 30.$$"  # a length of its own, so no other program's sleep is taken for it
(cd "$d" && cfg "trap '' TERM; (trap '' TERM; $sleeper) & $sleeper; true" "$REC -q -d" AD.TXT)
(cd "$d" && exec "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null) &
pid=$!
for i in $(seq 1 100); do grep -q 'Attempting to insert' "$d/log" 2>/dev/null && break; sleep 0.05; done
for i in $(seq 1 100); do
  group=$(pgrep -f "^$sleeper\$" | head -1)
  [ -n "$group" ] && break
  sleep 0.1
done
[ -n "$group" ] && group=$(ps -o pgid= -p "$group" | tr -d ' ')
# The check of what is left means something only where the group was found, and running.
check "ignored SIGTERM: the command's group found running before the signal" "yes" \
  "$([ -n "$group" ] && [ "$(pgrep -g "$group" | wc -l)" -ge 2 ] && echo yes || echo no)"
start=$(date +%s%N)
kill -TERM $pid
wait $pid
result=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
left="no group"
[ -n "$group" ] && left=$(pgrep -g "$group" | wc -l)
free=$(cd "$d" && flock -n HAWKLET.LCK true && echo free || echo held)
check "ignored SIGTERM: the run still ends by it" "143" "$result"
check "ignored SIGTERM: after the grace period (${ms} ms)" "yes" \
  "$([ $ms -ge 4900 ] && [ $ms -lt 9000 ] && echo yes || echo no)"
check "ignored SIGTERM: nothing of the command's group left at the end" "0" "$left"
check "ignored SIGTERM: the lock is free" "free" "$free"
check "ignored SIGTERM: master ad file home" "$MASTER" "$(od -c < "$d/AD.TXT" 2>/dev/null)"

# --- Bounded, interruptible reading: a gigabyte of zero bytes ends by SIGTERM at once; a
# 100 MB line is 64; memory stays small whatever the file holds.
d=$(fixture sparse)
rm "$d/HAWKLET.DEL" && truncate -s 1G "$d/HAWKLET.DEL"
start=$(date +%s%N)
(cd "$d" && "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null)
check "sparse gigabyte read to its end: 62" "62" "$?"
echo "a 1 GB sparse HAWKLET.DEL read to its end in $(( ($(date +%s%N) - start) / 1000000 )) ms"
(cd "$d" && exec "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null) &
pid=$!
sleep 0.3
start=$(date +%s%N)
kill -TERM $pid
wait $pid
result=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "SIGTERM during a 1 GB sparse HAWKLET.DEL: ended after $ms ms"
check "sparse gigabyte: ended by SIGTERM" "143" "$result"
check "sparse gigabyte: within 0.2 s of it" "yes" "$([ $ms -lt 200 ] && echo yes || echo "no, $ms ms")"
check "sparse gigabyte: master ad file home" "$MASTER" "$(od -c < "$d/AD.TXT")"
d=$(fixture long-line)
head -c 100000000 /dev/zero | tr '\0' 'x' > "$d/HAWKLET.DEL"
(cd "$d" && /usr/bin/time -f '%M' -o peak "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null)
check "100 MB line: 64" "64" "$?"
peak=$(tail -n 1 "$d/peak")
echo "100 MB line: peak memory ${peak} KiB"
if ldd "$HAWKLET" | grep -q libasan; then
  echo "skip: the memory bound, for a sanitized build's shadow memory is counted too"
else
  check "100 MB line: memory under 8 MiB" "yes" "$([ "$peak" -lt 8192 ] && echo yes || echo "no, $peak KiB")"
fi
check "100 MB line: nothing ran" "" "$(cat "$d/ran" 2>/dev/null)"
check "100 MB line: master ad file home" "$MASTER" "$(od -c < "$d/AD.TXT")"

# --- Two file areas sharing one master ad file elsewhere take turns through its directory's
# lock: 8 runs in each at once, every one completes and the ad ends at home.
shared="$SCRATCH/shared"
mkdir -p "$shared"
printf 'The master ad.\r\n' > "$shared/AD.TXT"
for area in area1 area2; do
  d=$(fixture "$area")
  (cd "$d" && cfg "sleep 0.05; zip -q" "zip -q -d" ../shared/AD.TXT)
  for i in 1 2 3 4 5 6 7 8; do cp "$d/ARC.ZIP" "$d/A$i.ZIP"; done
done
pids=""
for i in 1 2 3 4 5 6 7 8; do
  for area in area1 area2; do
    (cd "$SCRATCH/$area" && exec "$HAWKLET" "A$i.ZIP" > "log$i" 2>&1 < /dev/null) &
    pids="$pids $!"
  done
done
statuses=""
for p in $pids; do wait "$p"; statuses="$statuses$? "; done
check "shared master ad file: all 16 runs completed" "$(printf '0 %.0s' $(seq 16))" "$statuses"
check "shared master ad file: home" "$MASTER" "$(od -c < "$shared/AD.TXT" 2>/dev/null)"
ads=0
for area in area1 area2; do
  for i in 1 2 3 4 5 6 7 8; do
    unzip -Z1 "$SCRATCH/$area/A$i.ZIP" | grep -qx AD1.TXT && ads=$((ads + 1))
  done
done
check "shared master ad file: every archive got the ad" "16" "$ads"

# Two areas each keeping its master ad file in the other: both need both locks, and taking them
# in one fixed order means no two runs ever hold one each and wait for the other.
for area in cross1 cross2; do
  d=$(fixture "$area")
  other=cross2
  [ $area = cross2 ] && other=cross1
  printf 'The master ad.\r\n' > "$d/AD-$area.TXT"
  (cd "$d" && cfg "sleep 0.05; zip -q" "zip -q -d" "../$other/AD-$other.TXT")
  rm "$d/HAWKLET.LCK"  # made by the runs themselves
done
pids=""
for i in 1 2 3 4 5 6; do
  for area in cross1 cross2; do
    (cd "$SCRATCH/$area" && cp ARC.ZIP "B$i.ZIP" && exec timeout 30 "$HAWKLET" "B$i.ZIP" > "blog$i" 2>&1 < /dev/null) &
    pids="$pids $!"
  done
done
statuses=""
for p in $pids; do wait "$p"; statuses="$statuses$? "; done
check "master ad files in each other's area: all 12 runs completed, none stuck" \
  "$(printf '0 %.0s' $(seq 12))" "$statuses"
check "master ad files in each other's area: both home" "$MASTER $MASTER" \
  "$(od -c < "$SCRATCH/cross1/AD-cross1.TXT") $(od -c < "$SCRATCH/cross2/AD-cross2.TXT")"

# --- A device error on the rename back is 57.
d=$(fixture rename-back-eio)
(cd "$d" && env "$NO_LEAK_CHECK" strace -qq -o /dev/null -e trace=renameat2 \
  -e inject=renameat2:error=EIO:when=2 \
  "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null)
check "EIO on the rename back: 57" "57" "$?"
check "EIO on the rename back: reported" "1" "$(grep -c '^Device I/O error (while renaming AD1.TXT to AD.TXT' "$d/log")"

mount_case read_only_case "read-only file system"

finish
