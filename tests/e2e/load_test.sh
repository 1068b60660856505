#!/bin/bash
# The load run: COUNT archives (1,000 by default) processed one after another, and COUNT more
# with eight runs at once in the same directory (they take turns through the lock). Each ends
# with exactly one ad and none of the unwanted files, the master ad file is intact, and every
# line of every log is accounted for.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
COUNT=${COUNT:-1000}

d=$(new_dir load)
cd "$d" || exit 1
printf 'The master ad.\r\n' > AD.TXT
master=$(od -c AD.TXT)
put HAWKLET.CFG 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
put HAWKLET.DEL 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n'
put HAWKLET.LST 'AD1.TXT\r\nAD2.TXT\r\nAD3.TXT\r\nAD4.TXT\r\nAD5.TXT\r\n'
echo wanted > KEEP.TXT
echo junk > JUNK.TXT
echo spam > SPAM.NFO
zip -q TEMPLATE.ZIP KEEP.TXT JUNK.TXT SPAM.NFO
rm -f KEEP.TXT JUNK.TXT SPAM.NFO
mkdir -p logs
for i in $(seq 1 $((2 * COUNT))); do cp TEMPLATE.ZIP "A$i.ZIP"; done

# Counts the archives that hold one ad and nothing unwanted; from FIRST to LAST.
good_archives() {
  local n=0 i listing
  for i in $(seq "$1" "$2"); do
    listing=$(unzip -Z1 "A$i.ZIP" | sort | tr '\n' ' ')
    case "$listing" in
      "AD1.TXT KEEP.TXT " | "AD2.TXT KEEP.TXT " | "AD3.TXT KEEP.TXT " | "AD4.TXT KEEP.TXT " | \
        "AD5.TXT KEEP.TXT ") n=$((n + 1)) ;;
      *) [ $n -lt 0 ] || echo "  A$i.ZIP holds: $listing" >&2 ;;
    esac
  done
  echo $n
}

# Every line a run may print: its notice, two deletes, the insert, a wait, the completion.
account_logs() {  # account_logs LOG...: prints "runs deletes inserts completions waits other"
  cat "$@" | awk '
    /^HAWKLET puts|^Made by|^see the README|^that come with|^or the project|^Running a download/ {notice++; next}
    /^Attempting to delete (JUNK.TXT|SPAM.NFO)$/ {del++; next}
    /^Attempting to insert AD[1-5].TXT$/ {ins++; next}
    /^Waiting for another HAWKLET run in this directory$/ {wait++; next}
    /^HAWKLET completed$/ {done++; next}
    {other++; print "  unexpected: " $0 > "/dev/stderr"}
    END {printf "%d %d %d %d %d %d\n", notice / 6, del, ins, done, wait, other}'
}

start=$(date +%s%N)
for i in $(seq 1 "$COUNT"); do "$HAWKLET" "A$i.ZIP" > "logs/seq$i.log" 2>&1; done
seq_ms=$(( ($(date +%s%N) - start) / 1000000 ))
read -r runs dels ins completed waits other < <(account_logs logs/seq*.log)
check "one after another: every log line accounted for" \
  "$COUNT $((2 * COUNT)) $COUNT $COUNT 0 0" "$runs $dels $ins $completed $waits $other"
check "one after another: every archive right" "$COUNT" "$(good_archives 1 "$COUNT")"
check "master ad file intact" "$master" "$(od -c AD.TXT)"

start=$(date +%s%N)
# shellcheck disable=SC2016  # the sh -c child expands its own arguments
seq $((COUNT + 1)) $((2 * COUNT)) |
  xargs -P 8 -I{} sh -c '"$0" "A$1.ZIP" > "logs/par$1.log" 2>&1' "$HAWKLET" {}
par_ms=$(( ($(date +%s%N) - start) / 1000000 ))
read -r runs dels ins completed waits other < <(account_logs logs/par*.log)
check "eight at once: every log line accounted for" \
  "$COUNT $((2 * COUNT)) $COUNT $COUNT 0" "$runs $dels $ins $completed $other"
check "eight at once: every archive right" "$COUNT" "$(good_archives $((COUNT + 1)) $((2 * COUNT)))"
check "master ad file intact after both" "$master" "$(od -c AD.TXT)"
check "no ad file left under an entry's name" "0" "$(names . -name 'AD[1-5].TXT' | wc -l)"
echo "load: $COUNT one after another in $seq_ms ms; $COUNT eight at once in $par_ms ms," \
  "$waits of them waited for the lock"

finish
