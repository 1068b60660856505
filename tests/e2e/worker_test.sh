#!/bin/bash
# hawklet as a worker: HAWKLET_WORKER_FD names a pipe of requests ("FOLDER<TAB>ARCHIVE"), each
# processed as `hawklet ARCHIVE` run in FOLDER would be, with the real zip, and answered in the
# record HAWKLET_RECORD_FD names. Folders that fail, a setup file missing, SIGTERM during an
# archive and between archives, the end of the requests, and a plain run that is no worker.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

command -v zip >/dev/null || { echo "FAIL: zip is needed"; exit 1; }
TAB=$(printf '\t')

# A folder of the setup files for the real zip and ARC.ZIP with one junk member.
setup_zip() {  # setup_zip NAME -> the folder
  local d
  d=$(new_dir "$1")
  put "$d/HAWKLET.CFG" 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
  put "$d/HAWKLET.DEL" 'JUNK.TXT\r\n\r\n\r\n\r\n\r\n'
  put "$d/HAWKLET.LST" 'AD1.TXT\r\n\r\n\r\n\r\n\r\n'
  echo "the ad of $1" > "$d/AD.TXT"
  (cd "$d" && echo junk > JUNK.TXT && echo "keep $1" > KEEP.TXT &&
    zip -q ARC.ZIP KEEP.TXT JUNK.TXT && rm JUNK.TXT)
  echo "$d"
}

# The record's lines, each group replaced by G.
plain_record() { awk -F'\t' -v OFS='\t' '$1 == "start" { $2 = "G" } { print }' "$1"; }
results() { awk -F'\t' '$1 == "result" { print $2 }' "$1" | tr '\n' ' '; }
members() { unzip -Z1 "$1" | sort | tr '\n' ' '; }

w=$(new_dir worker)
cd "$w" || exit 1

# 1. Three folders, one worker: three results 0, each archive done in its own folder, the
# transcript of each run, nothing of the worker's pipe in the commands.
a=$(setup_zip a)
b=$(setup_zip b)
c=$(setup_zip c)
cat > "$c/look" <<'SCRIPT'
#!/bin/sh
env > env.txt
ls /proc/$$/fd > fds.txt
pwd > pwd.txt
exec zip "$@"
SCRIPT
chmod +x "$c/look"
put "$c/HAWKLET.CFG" './look -q\r\nzip -q -d\r\nAD.TXT\r\n'
printf '%s\t%s\n' "$a" ARC.ZIP "$b" ARC.ZIP "$c" ARC.ZIP > requests
HAWKLET_RECORD_FD=3 HAWKLET_WORKER_FD=4 "$HAWKLET" 3> record1 4< requests > log1 2>&1 < /dev/null
check "three folders: exit status" 0 "$?"
check "three folders: the results" "0 0 0 " "$(results record1)"
check "three folders: the whole record" "start${TAB}G${TAB}zip -q -d ARC.ZIP JUNK.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}
start${TAB}G${TAB}zip -q ARC.ZIP AD1.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}
result${TAB}0${TAB}
start${TAB}G${TAB}zip -q -d ARC.ZIP JUNK.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}
start${TAB}G${TAB}zip -q ARC.ZIP AD1.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}
result${TAB}0${TAB}
start${TAB}G${TAB}zip -q -d ARC.ZIP JUNK.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}
start${TAB}G${TAB}./look -q ARC.ZIP AD1.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}
result${TAB}0${TAB}" "$(plain_record record1)"
for d in "$a" "$b" "$c"; do
  n=$(basename "$d")
  check "three folders: $n's archive" "AD1.TXT KEEP.TXT " "$(members "$d/ARC.ZIP")"
  check "three folders: $n's own ad in it" "the ad of $n" "$(unzip -p "$d/ARC.ZIP" AD1.TXT)"
  check "three folders: $n's master ad file home" "yes" \
    "$([ -e "$d/AD.TXT" ] && [ ! -e "$d/AD1.TXT" ] && echo yes)"
done
check "three folders: a transcript for each" 3 "$(grep -c 'HAWKLET completed' log1)"
check "three folders: the command ran in its folder" "$c" "$(cat "$c/pwd.txt")"
check "three folders: no worker variable in a command" "" "$(grep -e HAWKLET_WORKER -e HAWKLET_RECORD "$c/env.txt")"
check "three folders: neither descriptor open in a command" "" "$(grep -x -e 3 -e 4 "$c/fds.txt")"

# 2. A folder that is not there, then a good one; a setup file missing, then a good one: each
# answered with its number, and the worker goes on.
a=$(setup_zip missing-a)
b=$(setup_zip missing-b)
rm "$b/HAWKLET.LST"
c=$(setup_zip missing-c)
printf '%s\t%s\n' "$w/no such folder" ARC.ZIP "$a" ARC.ZIP "$b" ARC.ZIP "$c" ARC.ZIP > requests
HAWKLET_RECORD_FD=3 HAWKLET_WORKER_FD=4 "$HAWKLET" 3> record2 4< requests > log2 2>&1 < /dev/null
check "failures: exit status" 0 "$?"
check "failures: the results" "76 0 53 0 " "$(results record2)"
check "failures: the missing folder named" "yes" \
  "$(grep -q "^result${TAB}76${TAB}changing to the folder $w/no such folder\$" record2 && echo yes)"
check "failures: the archive after the missing folder" "AD1.TXT KEEP.TXT " "$(members "$a/ARC.ZIP")"
check "failures: without HAWKLET.LST the junk still goes" "KEEP.TXT " "$(members "$b/ARC.ZIP")"
check "failures: the archive after the missing list" "AD1.TXT KEEP.TXT " "$(members "$c/ARC.ZIP")"
# The same numbers as a plain run in those folders gives.
(cd "$b" && "$HAWKLET" ARC.ZIP > /dev/null 2>&1 < /dev/null; echo $? > status)
check "failures: 53 as a plain run gives it" 53 "$(cat "$b/status")"

# 3. Names as the requests escape them: a folder and an archive with blanks, a tab, a quote.
odd=$(setup_zip "odd folder 'q'")
mv "$odd/ARC.ZIP" "$odd/A${TAB}B \$x.ZIP"
# shellcheck disable=SC2016  # the archive's name holds a dollar sign
printf '%s\t%s\n' "$(printf '%s' "$odd" | sed 's/\\/\\\\/g')" 'A\tB $x.ZIP' > requests
HAWKLET_RECORD_FD=3 HAWKLET_WORKER_FD=4 "$HAWKLET" 3> record3 4< requests > /dev/null 2>&1 < /dev/null
check "odd names: result" "0 " "$(results record3)"
check "odd names: the archive" "AD1.TXT KEEP.TXT " "$(members "$odd/A${TAB}B \$x.ZIP")"

# 4. SIGTERM while an archive's add command runs: passed to the command, the master ad file
# home, the result 143, and the worker ends with 143; the request after it is never served.
s=$(setup_zip slow)
after=$(setup_zip after)
cat > "$s/slow" <<SCRIPT
#!/bin/sh
touch started
exec sleep 30.$$
SCRIPT
chmod +x "$s/slow"
put "$s/HAWKLET.CFG" './slow\r\nzip -q -d\r\nAD.TXT\r\n'
rm -f fifo && mkfifo fifo
HAWKLET_RECORD_FD=3 HAWKLET_WORKER_FD=4 "$HAWKLET" 3> record4 4< fifo > /dev/null 2>&1 < /dev/null &
worker=$!
exec 5> fifo
printf '%s\t%s\n' "$s" ARC.ZIP "$after" ARC.ZIP >&5
for _ in $(seq 200); do [ -e "$s/started" ] && break; sleep 0.05; done
check "SIGTERM: the slow command started" "yes" "$([ -e "$s/started" ] && echo yes)"
check "SIGTERM: the master ad file is away meanwhile" "no" "$([ -e "$s/AD.TXT" ] && echo yes || echo no)"
kill -TERM "$worker"
wait "$worker"
check "SIGTERM: the worker's status" 143 "$?"
exec 5>&-
check "SIGTERM: the last line" "result${TAB}143${TAB}ending on signal 15" "$(tail -n 1 record4)"
check "SIGTERM: the master ad file home" "the ad of slow" "$(cat "$s/AD.TXT" 2>/dev/null)"
check "SIGTERM: nothing under the entry's name" "no" "$([ -e "$s/AD1.TXT" ] && echo yes || echo no)"
check "SIGTERM: no sleeper left" 0 "$(pgrep -fc "^sleep 30.$$\$")"
check "SIGTERM: the worker is gone" "no" "$(kill -0 "$worker" 2>/dev/null && echo yes || echo no)"
check "SIGTERM: the next request not served" "JUNK.TXT KEEP.TXT " "$(members "$after/ARC.ZIP")"

# 5. SIGTERM between archives: the worker just ends by it, with no result line of its own.
a=$(setup_zip between)
rm -f fifo && mkfifo fifo
HAWKLET_RECORD_FD=3 HAWKLET_WORKER_FD=4 "$HAWKLET" 3> record5 4< fifo > /dev/null 2>&1 < /dev/null &
worker=$!
exec 5> fifo
printf '%s\t%s\n' "$a" ARC.ZIP >&5
for _ in $(seq 200); do grep -q '^result' record5 && break; sleep 0.05; done
kill -TERM "$worker"
wait "$worker"
check "between archives: the worker's status" 143 "$?"
exec 5>&-
check "between archives: the one result" "0 " "$(results record5)"

# 6. No requests: the worker ends at once with 0 and an empty record.
HAWKLET_RECORD_FD=3 HAWKLET_WORKER_FD=4 "$HAWKLET" 3> record6 4< /dev/null > log6 2>&1 < /dev/null
check "no requests: exit status" 0 "$?"
check "no requests: nothing recorded" "" "$(cat record6)"
check "no requests: nothing shown" "" "$(cat log6)"

# 7. No worker without both variables: the tail is the archive, in the current folder, and the
# descriptor is not read.
p=$(setup_zip plain)
q=$(setup_zip not-served)
printf '%s\t%s\n' "$q" ARC.ZIP > "$w/requests"
(cd "$p" && HAWKLET_WORKER_FD=4 "$HAWKLET" ARC.ZIP 4< "$w/requests" > log 2>&1 < /dev/null
  echo $? > status)
check "worker variable alone: status" 0 "$(cat "$p/status")"
check "worker variable alone: the tail's archive" "AD1.TXT KEEP.TXT " "$(members "$p/ARC.ZIP")"
check "worker variable alone: the request not served" "JUNK.TXT KEEP.TXT " "$(members "$q/ARC.ZIP")"
p=$(setup_zip plain-record)
(cd "$p" && HAWKLET_RECORD_FD=3 "$HAWKLET" ARC.ZIP 3> record 4< "$w/requests" > log 2>&1 < /dev/null
  echo $? > status)
check "record alone: status" 0 "$(cat "$p/status")"
check "record alone: one result" "0 " "$(results "$p/record")"
check "record alone: the tail's archive" "AD1.TXT KEEP.TXT " "$(members "$p/ARC.ZIP")"
check "record alone: the request not served" "JUNK.TXT KEEP.TXT " "$(members "$q/ARC.ZIP")"

finish
