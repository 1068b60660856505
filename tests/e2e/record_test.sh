#!/bin/bash
# The run record hawklet writes to the descriptor HAWKLET_RECORD_FD names, read as
# hawklet-batch reads it: each command with its process group, status and standard error, the
# run's result; the descriptor and its variable kept from the commands; a bogus value ignored.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

command -v zip >/dev/null || { echo "FAIL: zip is needed"; exit 1; }
TAB=$(printf '\t')

# A setup folder for the real zip: two deletes (the second a name the archive lacks), one add.
setup_zip() {  # setup_zip NAME -> the folder
  local d
  d=$(new_dir "$1")
  put "$d/HAWKLET.CFG" 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
  put "$d/HAWKLET.DEL" 'JUNK.TXT\r\nNOPE.TXT\r\n\r\n\r\n\r\n'
  put "$d/HAWKLET.LST" 'AD1.TXT\r\n\r\n\r\n\r\n\r\n'
  echo "the ad" > "$d/AD.TXT"
  echo junk > "$d/JUNK.TXT"
  echo keep > "$d/KEEP.TXT"
  (cd "$d" && zip -q ARC.ZIP KEEP.TXT JUNK.TXT && rm JUNK.TXT)
  echo "$d"
}

# The add command as a script that looks at what a command gets: its environment, its open
# descriptors, and a word on standard error.
add_looker() {  # add_looker FOLDER
  cat > "$1/look.sh" <<'SCRIPT'
#!/bin/sh
env > env.txt
ls -l /proc/$$/fd/ > fds.txt
echo "look: adding $2 to $1" >&2
zip -q "$1" "$2"
SCRIPT
  chmod +x "$1/look.sh"
  put "$1/HAWKLET.CFG" './look.sh\r\nzip -q -d\r\nAD.TXT\r\n'
}

# The record's lines with each group replaced by G, when it is a number other than ours.
own_group=$(ps -o pgid= $$ | tr -d ' ')
plain_record() {  # plain_record FILE
  awk -F'\t' -v OFS='\t' -v own="$own_group" \
    '$1 == "start" { $2 = ($2 ~ /^[0-9]+$/ && $2 != own) ? "G" : "BAD:" $2 } { print }' "$1"
}

# 1. A run with the real zip: each command, its status (12: nothing matched), the result 0.
d=$(setup_zip normal)
(cd "$d" && HAWKLET_RECORD_FD=3 "$HAWKLET" ARC.ZIP 3> record.txt > log 2>&1 < /dev/null; echo $? > status)
check "normal run: status" 0 "$(cat "$d/status")"
check "normal run: the record" "start${TAB}G${TAB}zip -q -d ARC.ZIP JUNK.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}
start${TAB}G${TAB}zip -q -d ARC.ZIP NOPE.TXT>/dev/null
end${TAB}exit${TAB}12${TAB}
start${TAB}G${TAB}zip -q ARC.ZIP AD1.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}
result${TAB}0${TAB}" "$(plain_record "$d/record.txt")"
check "normal run: a group of its own for each command" 3 \
  "$(awk -F'\t' '$1 == "start" { print $2 }' "$d/record.txt" | sort -u | wc -l)"
check "normal run: the screen as without a record" "yes" \
  "$(grep -q 'HAWKLET completed' "$d/log" && ! grep -q "start${TAB}" "$d/log" && echo yes)"

# 2. What a command gets: no record descriptor, no variable; its standard error in the record.
d=$(setup_zip looked)
add_looker "$d"
(cd "$d" && HAWKLET_RECORD_FD=3 "$HAWKLET" ARC.ZIP 3> record.txt > log 2>&1 < /dev/null; echo $? > status)
check "looked at: status" 0 "$(cat "$d/status")"
check "looked at: the add's line, status and standard error" \
  "start${TAB}G${TAB}./look.sh ARC.ZIP AD1.TXT>/dev/null
end${TAB}exit${TAB}0${TAB}look: adding AD1.TXT to ARC.ZIP\\n" \
  "$(plain_record "$d/record.txt" | sed -n '5,6p')"
check "looked at: the variable is not in the command's environment" "" \
  "$(grep HAWKLET_RECORD_FD "$d/env.txt")"
check "looked at: the command's environment was written" "yes" \
  "$(grep -q '^PATH=' "$d/env.txt" && echo yes)"
check "looked at: the record is not open in the command" "" "$(grep -e record.txt -e ' 3 ->' "$d/fds.txt")"
check "looked at: the command's descriptors were listed" "yes" "$(grep -q ' 2 -> ' "$d/fds.txt" && echo yes)"

# 3. Errors: the trapped one (HAWKLET.LST missing, after the deletes) and the untrapped report
# (the screen image missing, before any command): the result gives the number and the doing.
# A completed run whose add failed gives its exit status, the add's end and its last line.
cases=(
  "LST missing^rm HAWKLET.LST^53^2^HAWKLET.LST"
  "screen image missing^rm HAWKLET.001^53^0^HAWKLET.001"
  "CFG add command empty^put HAWKLET.CFG '\\r\\nzip -q -d\\r\\nAD.TXT\\r\\n'^5^0^add command is empty"
  "add command failed (completed)^put HAWKLET.CFG 'zip -q --nope\\r\\nzip -q -d\\r\\nAD.TXT\\r\\n'^100^3^running the add command, which ended with status 16: zip error: Invalid command arguments (long option 'nope' not supported)"
)
n=0
for entry in "${cases[@]}"; do
  IFS="^" read -r name prepare status commands doing <<< "$entry"
  n=$((n + 1))
  d=$(setup_zip "error$n")
  (cd "$d" && eval "$prepare" && HAWKLET_RECORD_FD=3 "$HAWKLET" ARC.ZIP 3> record.txt > log 2>&1 < /dev/null
   echo $? > status)
  check "$name: status" "$status" "$(cat "$d/status")"
  check "$name: commands recorded, each ended" "$commands $commands" \
    "$(grep -c "^start$TAB" "$d/record.txt") $(grep -c "^end$TAB" "$d/record.txt")"
  result=$(tail -n 1 "$d/record.txt")
  check "$name: result number" "result${TAB}$status" "$(cut -f1,2 <<< "$result")"
  check "$name: what it was doing ($(cut -f3 <<< "$result"))" "yes" \
    "$(grep -qF -- "$doing" <<< "$(cut -f3 <<< "$result")" && echo yes)"
  check "$name: one result line" 1 "$(grep -c "^result$TAB" "$d/record.txt")"
done

# 4. SIGTERM while the add runs: the command is recorded as started, hawklet passes the signal
# on to its group, and the result says the run ended by the signal.
d=$(setup_zip signal)
sleeper="sleep 30.$$"
put "$d/HAWKLET.CFG" "$sleeper; true\\r\\nzip -q -d\\r\\nAD.TXT\\r\\n"
cd "$d" || exit 1
HAWKLET_RECORD_FD=3 "$HAWKLET" ARC.ZIP 3> record.txt > log 2>&1 < /dev/null &
pid=$!
started=no
for _ in $(seq 1 100); do
  if grep -q "^start${TAB}.*${TAB}$sleeper" record.txt && pgrep -f "^$sleeper\$" > /dev/null; then
    started=yes
    break
  fi
  sleep 0.1
done
check "SIGTERM: the add is running and recorded as started" yes "$started"
kill -TERM "$pid"
wait "$pid"
check "SIGTERM: status" 143 "$?"
cd - > /dev/null || exit 1
check "SIGTERM: the add started, then the group ended by the signal passed on, then the result" \
  "start${TAB}G${TAB}$sleeper; true ARC.ZIP AD1.TXT>/dev/null
end${TAB}signal${TAB}15${TAB}
result${TAB}143${TAB}ending on signal 15" "$(plain_record "$d/record.txt" | tail -n 3)"
check "SIGTERM: no sleeper left" 0 "$(pgrep -fc "^$sleeper\$")"

# 5. A bogus HAWKLET_RECORD_FD changes nothing: the same screen, status and archive as a run
# without it, and the command does not see the variable.
baseline=$(setup_zip baseline)
add_looker "$baseline"
(cd "$baseline" && "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null; echo $? > status)
n=0
for value in abc 1 2 0 99 -1 "" " 3" 3x; do
  n=$((n + 1))
  d=$(setup_zip "bogus$n")
  add_looker "$d"
  (cd "$d" && HAWKLET_RECORD_FD=$value "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null; echo $? > status)
  check "bogus [$value]: status" "$(cat "$baseline/status")" "$(cat "$d/status")"
  check "bogus [$value]: the log as without it" "$(cat "$baseline/log")" "$(cat "$d/log")"
  check "bogus [$value]: the archive as without it" "$(unzip -Z1 "$baseline/ARC.ZIP")" \
    "$(unzip -Z1 "$d/ARC.ZIP")"
  check "bogus [$value]: not in the command's environment" "" "$(grep HAWKLET_RECORD_FD "$d/env.txt")"
done

finish
