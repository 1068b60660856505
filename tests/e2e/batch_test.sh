#!/bin/bash
# Batch use: runs started together in one directory take turns through the lock, a command run
# from a batch cannot wait on standard input, and the README's loop and parallel recipes work.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

make_archive() {  # make_archive NAME: a zip with a wanted file and two unwanted ones
  echo "wanted" > KEEP.TXT
  echo junk > JUNK.TXT
  echo spam > SPAM.NFO
  zip -q "$1" KEEP.TXT JUNK.TXT SPAM.NFO
  rm -f KEEP.TXT JUNK.TXT SPAM.NFO
}

# --- Two runs at once, each add slowed down, so the second must wait for the first.
d=$(new_dir lock)
cd "$d" || exit 1
make_archive ONE.ZIP
make_archive TWO.ZIP
printf 'master ad\r\n' > AD.TXT
put HAWKLET.CFG 'sleep 1; zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
put HAWKLET.DEL 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n'
put HAWKLET.LST 'AD1.TXT\r\nAD2.TXT\r\n'
"$HAWKLET" ONE.ZIP > one.log 2>&1 &
first=$!
sleep 0.3
"$HAWKLET" TWO.ZIP > two.log 2>&1 &
second=$!
wait $first; r1=$?
wait $second; r2=$?
check "both runs exit 0" "0 0" "$r1 $r2"
check "both complete" "1 1" "$(grep -c '^HAWKLET completed$' one.log) $(grep -c '^HAWKLET completed$' two.log)"
check "the second said it waits" "1" "$(grep -c '^Waiting for another HAWKLET run in this directory$' two.log)"
for a in ONE.ZIP TWO.ZIP; do
  check "$a: exactly one ad, no junk" "1 KEEP.TXT" \
    "$(unzip -Z1 $a | grep -c '^AD[12].TXT$') $(unzip -Z1 $a | grep -v '^AD' | tr '\n' ' ' | sed 's/ $//')"
done
check "master ad file intact" "$(printf 'master ad\r\n' | od -c)" "$(od -c < AD.TXT)"

# --- From a batch, the archiver's standard input is /dev/null: one that reads it cannot hang.
put HAWKLET.CFG 'cat >/dev/null; zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
make_archive THREE.ZIP
# Standard input is a pipe whose writer never writes nor closes, as a stuck batch would be.
mkfifo stuck
sleep 60 > stuck &
writer=$!
start=$(date +%s)
timeout 15 "$HAWKLET" THREE.ZIP < stuck > three.log 2>&1
result=$?
elapsed=$(( $(date +%s) - start ))
kill $writer 2>/dev/null
check "a command reading standard input does not hang the batch" "0" "$result"
check "and finished at once" "yes" "$([ "$elapsed" -lt 10 ] && echo yes || echo no)"
check "the ad went in" "1" "$(unzip -Z1 THREE.ZIP | grep -c '^AD[12].TXT$')"

# --- Started with standard output closed: nothing is written into the files
# it opens (the lock file, a setup file), and the run does its work.
make_archive FOUR.ZIP
put HAWKLET.CFG 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
: > HAWKLET.LCK
"$HAWKLET" FOUR.ZIP < /dev/null >&- 2>/dev/null
check "closed descriptors: exit 0" "0" "$?"
check "closed descriptors: the work done" "1 1" \
  "$(unzip -Z1 FOUR.ZIP | grep -c '^AD[12].TXT$') $(unzip -Z1 FOUR.ZIP | grep -c KEEP)"
check "closed descriptors: the lock file holds nothing" "0" "$(stat -c %s HAWKLET.LCK)"
# With input and output both closed, the editor must not read its own output as keys (it hung).
timeout 10 "$HAWKLET" /ads <&- >&- 2>/dev/null
check "closed input and output: the editor ends at once with 62" "62" "$?"
check "closed descriptors: the setup files as they were" "$(printf 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' | od -c)" "$(od -c < HAWKLET.CFG)"

# --- The README's recipes: a loop and xargs -P 4 over a directory of archives, with logs.
d=$(new_dir many)
cd "$d" || exit 1
printf 'master ad\r\n' > AD.TXT
put HAWKLET.CFG 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
put HAWKLET.DEL 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n'
put HAWKLET.LST 'AD1.TXT\r\nAD2.TXT\r\nAD3.TXT\r\n'
for i in $(seq 1 12); do make_archive "GAME$i.ZIP"; done
for f in GAME1.ZIP GAME2.ZIP GAME3.ZIP GAME4.ZIP; do "$HAWKLET" "$f"; done > loop.log 2>&1
# shellcheck disable=SC2016  # the sh -c child expands its own arguments
printf '%s\0' GAME5.ZIP GAME6.ZIP GAME7.ZIP GAME8.ZIP GAME9.ZIP GAME10.ZIP GAME11.ZIP GAME12.ZIP |
  xargs -0 -P 4 -n 1 sh -c '"$0" "$1" > "$1.log" 2>&1' "$HAWKLET"
check "loop log: four completions" "4" "$(grep -c '^HAWKLET completed$' loop.log)"
ok=0
for i in $(seq 1 12); do
  [ "$(unzip -Z1 "GAME$i.ZIP" | grep -c '^AD[123].TXT$')" = 1 ] &&
    [ "$(unzip -Z1 "GAME$i.ZIP" | grep -c 'JUNK\|SPAM')" = 0 ] && ok=$((ok + 1))
done
check "every archive has one ad and no junk" "12" "$ok"
check "parallel logs complete" "8" "$(cat GAME*.ZIP.log | grep -c '^HAWKLET completed$')"
check "master ad file intact after all" "$(printf 'master ad\r\n' | od -c)" "$(od -c < AD.TXT)"

finish
