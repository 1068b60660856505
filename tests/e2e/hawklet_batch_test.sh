#!/bin/bash
# hawklet-batch end to end with the real archivers (zip, 7zz, arj, lha, arc): one mixed file
# area with a verdict for every file, the listing of every archive, the setup check, a second
# run, two batches at once, SIGTERM in a batch of 500, a terminal, --watch and GNU parallel.
IMAGE=$2  # $1, hawklet, is not run: the batch processes an archive itself
BATCH=$3
. "$(dirname "$0")/lib.sh"
export TMPDIR="$SCRATCH/tmp"  # the workers' folders go here: none may be left
mkdir -p "$TMPDIR"
ROOT="$SCRATCH/setup"
"$BATCH" --init "$ROOT" > init.log 2>&1 || { cat init.log; fail "--init"; }
for type in zip 7z arj lha arc; do
  check "--init wrote $type/" "yes" "$([ -f "$ROOT/$type/HAWKLET.CFG" ] && echo yes || echo no)"
  printf 'The ad.\r\n' > "$ROOT/$type/ADVERT.TXT"
  # Each folder whole on its own, as the cases below copy one folder as a root of its own.
  cp "$ROOT/HAWKLET.LST" "$ROOT/HAWKLET.DEL" "$ROOT/$type/"
done
ADS='NEST.TXT|HAWKNEST.NFO|VISIT.US'
setup_sums() { (cd "$ROOT" && find . -name '*.state.work' -prune -o -type f ! -name '*.state' ! -name '*.state.lock' ! -name hawklet-batch.ads -print0 |
  sort -z | xargs -0 md5sum); }
SETUP_SUMS=$(setup_sums)

# "ok" when the archive holds KEEP.TXT, exactly one ad and none of the unwanted files.
right() {  # right TYPE ARCHIVE
  local list
  list=$(archive_members "$1" "$2")
  [ "$(grep -Ecix "$ADS" <<< "$list")" = 1 ] && [ "$(grep -Ecix 'JUNK.TXT|SPAM.NFO' <<< "$list")" = 0 ] &&
    [ "$(grep -cix 'KEEP.TXT' <<< "$list")" = 1 ] && echo ok || echo "holds: $(tr '\n' ' ' <<< "$list")"
}
make_files() {
  echo wanted > KEEP.TXT
  echo junk > JUNK.TXT
  echo spam > SPAM.NFO
}
make_archive() {  # make_archive TYPE NAME
  local dir
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  (cd "$dir" && make_files && case "$1" in
    zip) zip -q a.zip KEEP.TXT JUNK.TXT SPAM.NFO && mv a.zip out ;;
    7z) 7zz a -bso0 -bsp0 a.7z KEEP.TXT JUNK.TXT SPAM.NFO && mv a.7z out ;;
    arj) arj a -y a.arj KEEP.TXT JUNK.TXT SPAM.NFO >/dev/null && mv a.arj out ;;
    lha) lha aq a.lzh KEEP.TXT JUNK.TXT SPAM.NFO && mv a.lzh out ;;
    arc) arc a a.arc KEEP.TXT JUNK.TXT SPAM.NFO >/dev/null && mv a.arc out ;;
  esac)
  mv "$dir/out" "$2"
  rm -rf "$dir"
}
# Verdict a path: from the JSON lines of a run.
verdicts() { perl -CS -MJSON::PP -ne '$o = decode_json($_); print "$o->{path}\t$o->{verdict}\n" if exists $o->{path}' "$@"; }
verdict_of() { awk -F'\t' -v p="$2" '$1 == p {print $2}' "$1"; }

# --- One mixed area: every type, odd names, deep paths, and files that are no archives.
AREA="$SCRATCH/area"
DEEP="$AREA/$(printf 'deep%02d/' $(seq 1 20))"
mkdir -p "$DEEP" "$AREA/sub dir"
cd "$AREA" || exit 1
make_archive zip GAME.ZIP
make_archive 7z TOOL.7Z
make_archive arj OLD.ARJ
make_archive lha DEMO.LZH
make_archive arc ANCIENT.ARC
make_archive arj WHOLE.ARJ
head -c 60 WHOLE.ARJ > CUT.ARJ      # cut short: its headers lead past its end
make_archive arc WHOLE.ARC
head -c 40 WHOLE.ARC > CUT.ARC
rm WHOLE.ARJ WHOLE.ARC
make_archive zip "sub dir/my game.zip"
make_archive zip "it's \"quoted\".zip"
make_archive zip "$AREA/-dash.zip"
make_archive zip "été.zip"
make_archive zip "$DEEP/DEEP.ZIP"
make_archive zip WRONGNAME.ARJ      # a zip, whatever its name says
make_archive zip READONLY.ZIP
chmod 444 READONLY.ZIP
echo "a text file, no archive" > BAD.ZIP
echo "GAME.ZIP  A game" > FILES.BBS
: > EMPTY.ZIP
(d=$(mktemp -d "$SCRATCH/mk.XXXXXX") && cd "$d" && make_files && 7zz a -bso0 -bsp0 -psecret -mhe=on SECRET.7Z KEEP.TXT JUNK.TXT &&
  mv SECRET.7Z "$AREA/")
(d=$(mktemp -d "$SCRATCH/mk.XXXXXX") && cd "$d" && make_files && 7zz a -bso0 -bsp0 -psecret LOCKED.7Z KEEP.TXT JUNK.TXT &&
  mv LOCKED.7Z "$AREA/")
(d=$(mktemp -d "$SCRATCH/mk.XXXXXX") && cd "$d" && make_files && printf 'The ad.\r\n' > NEST.TXT && zip -q HASAD.ZIP KEEP.TXT NEST.TXT &&
  mv HASAD.ZIP "$AREA/")
ln -s /etc/passwd OUTSIDE.ZIP
ln -s "sub dir/my game.zip" ALIAS.ZIP   # the same archive twice in one walk
touch -d '2001-02-03 04:05:06' GAME.ZIP ANCIENT.ARC
chmod 640 GAME.ZIP
before_game=$(stat -c '%Y %a' GAME.ZIP)
before_arc=$(stat -c '%Y %a' ANCIENT.ARC)
readonly_sum=$(md5sum < READONLY.ZIP)
locked_sum=$(md5sum < LOCKED.7Z)
cd "$SCRATCH" || exit 1

timeout 120 "$BATCH" --setup "$ROOT" --json -r "$AREA" > mixed.json 2> mixed.err
status=$?
check "mixed area: exit status 1 (some failed), no hang" "1" "$status"
verdicts mixed.json > mixed.tsv
for entry in "GAME.ZIP zip done" "TOOL.7Z 7z done" "OLD.ARJ arj done" \
  "DEMO.LZH lha done" "ANCIENT.ARC arc done" "CUT.ARJ arj damaged" "CUT.ARC arc damaged" \
  "it's \"quoted\".zip zip done" "-dash.zip zip done" "été.zip zip done" "${DEEP#"$AREA"/}DEEP.ZIP zip done" \
  "WRONGNAME.ARJ zip done" "READONLY.ZIP zip read-only" "BAD.ZIP - not-an-archive" \
  "FILES.BBS - passed-over" "EMPTY.ZIP - not-an-archive" "SECRET.7Z 7z encrypted" "LOCKED.7Z 7z encrypted" \
  "HASAD.ZIP zip already-done" "OUTSIDE.ZIP - passed-over"; do
  type=$(awk '{print $(NF-1)}' <<< "$entry")
  want=$(awk '{print $NF}' <<< "$entry")
  name=${entry% * *}
  check "verdict of $name" "$want" "$(verdict_of mixed.tsv "$AREA/$name")"
  if [ "$want" = "done" ]; then
    check "$name: one ad, no junk, by listing" "ok" "$(right "$type" "$AREA/$name")"
  fi
done
# A walk passes a link over: its target is processed under its own name, once.
check "a linked archive processed once" "done passed-over" \
  "$(printf '%s\n' "$(verdict_of mixed.tsv "$AREA/ALIAS.ZIP")" "$(verdict_of mixed.tsv "$AREA/sub dir/my game.zip")" | sort | tr '\n' ' ' | sed 's/ $//')"
check "an encrypted 7z's members: left as they were" "$locked_sum" "$(md5sum < "$AREA/LOCKED.7Z")"
check "every file got one verdict" "22" "$(wc -l < mixed.tsv)"
check "no lha backup left" "" "$(cd "$AREA" && ls ./*.bak 2>/dev/null)"
check "the read-only archive untouched" "$readonly_sum" "$(md5sum < "$AREA/READONLY.ZIP")"
check "zip: time and mode kept" "$before_game" "$(stat -c '%Y %a' "$AREA/GAME.ZIP")"
check "arc: time and mode kept" "$before_arc" "$(stat -c '%Y %a' "$AREA/ANCIENT.ARC")"
check "hawklet error text in JSON" "" "$(grep '"verdict":"hawklet-error"' mixed.json)"
check "the summary: 22 names, 7 failed" '{"failed":7,"total":22}' \
  "$(tail -1 mixed.json | perl -CS -MJSON::PP -ne '$s = decode_json($_)->{summary}; print "{\"failed\":$s->{failed},\"total\":$s->{total}}"')"
check "the setup root as it was" "$SETUP_SUMS" "$(setup_sums)"
check "no worker folder left" "" "$(ls "$TMPDIR")"

# --- Again: nothing to do. Then one archive changes and only it is processed.
"$BATCH" --setup "$ROOT" --all -r "$AREA" > again.log 2>&1
check "second run: no archive processed" "0" "$(grep -c ': done' again.log)"
check "second run: each processed archive unchanged" "12" "$(grep -c ': unchanged since processed' again.log)"
(d=$(mktemp -d "$SCRATCH/mk.XXXXXX") && cd "$d" && echo more > MORE.TXT && zip -q "$AREA/GAME.ZIP" MORE.TXT)
"$BATCH" --setup "$ROOT" --all -r "$AREA" > third.log 2>&1
check "a changed archive is looked at again (it holds the ad)" \
  "$AREA/GAME.ZIP: already done, skipped: it holds our ad and no junk" "$(grep -F "$AREA/GAME.ZIP:" third.log | sed 's/ (.*//')"
make_archive zip "$AREA/GAME.ZIP"
"$BATCH" --setup "$ROOT" -r "$AREA" > fourth.log 2>&1
check "a replaced archive gets its ad" "1 ok" "$(grep -c ': done' fourth.log) $(right zip "$AREA/GAME.ZIP")"
"$BATCH" --setup "$ROOT" --force "$AREA/TOOL.7Z" > force.log 2>&1
check "--force looks again, and the ad is not doubled" "$AREA/TOOL.7Z: already done, skipped: it holds our ad and no junk" \
  "$(sed -n 1p force.log | sed 's/ (.*//')"

# --- The setup check: a problem stops the batch before anything is touched.
check_refused() {  # check_refused DESCRIPTION EXPECTED-MESSAGE ARGS...
  local what=$1 message=$2
  shift 2
  local sums
  sums=$(cd "$AREA" && find . -type f -print0 | sort -z | xargs -0 md5sum)
  "$BATCH" "$@" > refused.log 2>&1
  check "$what: status 2" "2" "$?"
  check "$what: the problem named" "1" "$(grep -cF -- "$message" refused.log)"
  check "$what: nothing touched" "$sums" "$(cd "$AREA" && find . -type f -print0 | sort -z | xargs -0 md5sum)"
}
cp -r "$ROOT" "$SCRATCH/bad"
printf 'zip -q\nzip -q -d\nADVERT.TXT\n' > "$SCRATCH/bad/zip/HAWKLET.CFG"
make_archive zip "$AREA/NEW.ZIP"
check_refused "LF-only lines" "zip/HAWKLET.CFG line 1: ends in a line feed alone" --setup "$SCRATCH/bad" -r "$AREA"
cp "$ROOT/zip/HAWKLET.CFG" "$SCRATCH/bad/zip/"
rm "$SCRATCH/bad/arj/ADVERT.TXT"
check_refused "missing master ad file" "arj/HAWKLET.CFG line 3: the master ad file ADVERT.TXT is missing" \
  --setup "$SCRATCH/bad" "$AREA/NEW.ZIP"
cp "$ROOT/arj/ADVERT.TXT" "$SCRATCH/bad/arj/"
mkdir -p "$SCRATCH/locks-file"
mkdir "$SCRATCH/locks-file/s.state.lock"
check_refused "a state lock that is no plain file" "s.state.lock is not a plain file" \
  --setup "$ROOT" --state "$SCRATCH/locks-file/s.state" "$AREA/NEW.ZIP"
printf 'NEST.TXT\r\nVISIT|US\r\n' > "$SCRATCH/bad/7z/HAWKLET.LST"
check_refused "bad ad entry" "7z/HAWKLET.LST line 2: the ad entry VISIT|US" --setup "$SCRATCH/bad" "$AREA/NEW.ZIP"
cp "$ROOT/7z/HAWKLET.LST" "$SCRATCH/bad/7z/"
printf '\r\nlha dq\r\nADVERT.TXT\r\n' > "$SCRATCH/bad/lha/HAWKLET.CFG"
check_refused "empty command" "lha/HAWKLET.CFG line 1: the add command is empty" --setup "$SCRATCH/bad" "$AREA/NEW.ZIP"
cp "$ROOT/lha/HAWKLET.CFG" "$SCRATCH/bad/lha/"
# zip -q -d (9), blank, a/ + name, blank, HAWKNEST.NFO with "zip -q" is the longest: 6+1+2+N+1+12+4.
long=$(printf 'L%.0s' $(seq 1 95)).zip
make_archive zip "$AREA/$long"
# A name too long for its commands is refused on its own; the rest of the batch goes on.
mkdir -p "$SCRATCH/area6"
make_archive zip "$SCRATCH/area6/SHORT.ZIP"
mv "$AREA/$long" "$SCRATCH/area6/"
"$BATCH" --setup "$ROOT" "$SCRATCH/area6/SHORT.ZIP" "$SCRATCH/area6/$long" > long.log 2>&1
# The archivers see a short private name, so a long upload name costs nothing.
check "a long name: status 0, both done" "0 ok ok" \
  "$? $(right zip "$SCRATCH/area6/SHORT.ZIP") $(right zip "$SCRATCH/area6/$long")"
mv "$SCRATCH/area6/$long" "$AREA/"
# A setup too long for any name is a setup problem.
printf 'zip -q%0110d\r\nzip -q -d\r\nADVERT.TXT\r\n' 0 > "$SCRATCH/bad/zip/HAWKLET.CFG"
check_refused "124 characters for every name" "HAWKNEST.NFO would be 142 characters for the archive name .w/a.zip" --setup "$SCRATCH/bad" "$AREA/NEW.ZIP"
cp "$ROOT/zip/HAWKLET.CFG" "$SCRATCH/bad/zip/"
mv "$AREA/$long" "$AREA/${long#L}"
"$BATCH" --setup "$ROOT" "$AREA/${long#L}" > fits.log 2>&1
check "a name one shorter fits: 124 characters" "0 ok" "$? $(right zip "$AREA/${long#L}")"
check_refused "setup inside the area" "the setup root lies inside the file area" --setup "$AREA/sub dir" -r "$AREA"
check_refused "usage error" "--jobs" --jobs=zero "$AREA/NEW.ZIP"

# --- A dry run shows the commands and changes nothing; names from standard input with -0.
sums=$(cd "$AREA" && find . -path ./.hawklet-work -prune -o -type f -print0 | sort -z | xargs -0 md5sum)
printf '%s\0' "$AREA/NEW.ZIP" "$AREA/it's \"quoted\".zip" | "$BATCH" --setup "$ROOT" -n -0 - > dry.log 2>&1
check "dry run: status 0" "0" "$?"
check "dry run: the one delete command shown" "1" "$(grep -cxF '  zip -q -d --out b.zip a.zip -- JUNK.TXT SPAM.NFO >/dev/null' dry.log)"
check "dry run: the add commands shown" "3" "$(grep -c '^  zip -q a.zip \(NEST.TXT\|HAWKNEST.NFO\|VISIT.US\)>/dev/null  (one of these' dry.log)"
check "dry run: one processed archive skipped" "1" "$(grep -c 'quoted.*unchanged since processed' dry.log)"
printf '%s\0' "$AREA/NEW.ZIP" | "$BATCH" --setup "$ROOT" -n -0 --json - > dry.json 2>&1
check "dry run: the JSON summary counts what would be processed" "1" \
  "$(perl -CS -MJSON::PP -ne '$o = decode_json($_); print $o->{summary}{verdicts}{"dry-run"} if exists $o->{summary}' dry.json)"
check "dry run: nothing changed" "$sums" \
  "$(cd "$AREA" && find . -path ./.hawklet-work -prune -o -type f -print0 | sort -z | xargs -0 md5sum)"
find "$AREA" -name NEW.ZIP -print0 | "$BATCH" --setup "$ROOT" -0 - > stdin.log 2>&1
check "names from standard input" "0 ok" "$? $(right zip "$AREA/NEW.ZIP")"
rm -rf "$SCRATCH/bad"

# --- No setup folder for a type: refused, never processed with another type's commands.
mkdir -p "$SCRATCH/zip-only" "$SCRATCH/area2"
cp -r "$ROOT/zip" "$SCRATCH/zip-only/"
make_archive arc "$SCRATCH/area2/LONE.ARC"
"$BATCH" --setup "$SCRATCH/zip-only" "$SCRATCH/area2/LONE.ARC" > lone.log 2>&1
check "no setup folder: refused setup, status 1" "1 1" "$? $(grep -c 'refused setup: no setup folder arc/' lone.log)"
check "no setup folder: the archive untouched" "0" "$(archive_members arc "$SCRATCH/area2/LONE.ARC" | grep -c NEST)"

make_archive zip "$SCRATCH/area2/TOUCH.ZIP"
touch -d '2001-02-03 04:05:06' "$SCRATCH/area2/TOUCH.ZIP"
old_time=$(stat -c %Y "$SCRATCH/area2/TOUCH.ZIP")
"$BATCH" --setup "$ROOT" --touch "$SCRATCH/area2/TOUCH.ZIP" > touch.log 2>&1
check "--touch: the time may change" "0 yes" \
  "$? $([ "$(stat -c %Y "$SCRATCH/area2/TOUCH.ZIP")" != "$old_time" ] && echo yes || echo no)"

# --- hawklet's own error reaches the verdict with its meaning: an entry's name is taken.
SLOW="$SCRATCH/slow"
mkdir -p "$SLOW/zip"
cp "$ROOT/zip/"* "$SLOW/zip/"
printf 'NEST.TXT\r\n' > "$SLOW/zip/HAWKLET.LST"
printf 'zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$SLOW/zip/HAWKLET.CFG"
make_archive zip "$SCRATCH/area2/TAKEN.ZIP"
# The delete command makes a file of the entry's name first in hawklet's folder (beside the
# state file), so hawklet's rename meets it.
export TAKEN="$SCRATCH/taken.state.work"
# shellcheck disable=SC2016  # the delete command's own shell expands $TAKEN
printf 'zip -q\r\ntouch $(echo $TAKEN/.hawklet-work/run-*)/NEST.TXT; zip -q -d\r\nADVERT.TXT\r\n' \
  > "$SLOW/zip/HAWKLET.CFG"
"$BATCH" --setup "$SLOW" --state "$SCRATCH/taken.state" --json "$SCRATCH/area2/TAKEN.ZIP" > taken.json 2>&1
check "hawklet error 58 with its meaning" "hawklet-error 58 an ad entry's name is taken or the directory is not writable" \
  "$(perl -CS -MJSON::PP -ne '$o = decode_json($_); print "$o->{verdict} $o->{error} $o->{meaning}" if exists $o->{path}' taken.json)"
"$BATCH" --setup "$SLOW" --state "$SCRATCH/taken.state" --json --force "$SCRATCH/area2/TAKEN.ZIP" > taken2.json 2>&1
check "the worker's folder is made fresh after it" "hawklet-error" \
  "$(perl -CS -MJSON::PP -ne '$o = decode_json($_); print "$o->{verdict}" if exists $o->{path}' taken2.json)"
unset TAKEN

# --- The archive swapped for a link to a file outside the area while the archiver runs:
# nothing is put back through the link, and the run is not reported done.
printf 'NEST.TXT\r\n' > "$SLOW/zip/HAWKLET.LST"
export SWAP="$SCRATCH/swap.sh" OUTSIDE="$SCRATCH/outside.zip"
# shellcheck disable=SC2016  # the script written expands these when it runs
printf '#!/bin/sh\n"$@"; rc=$?\nmv "$3" "$3.moved"; ln -s "$OUTSIDE" "$3"\nexit $rc\n' > "$SWAP"
chmod +x "$SWAP"
# shellcheck disable=SC2016  # the batch's shell expands $SWAP in the add command
printf '$SWAP zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$SLOW/zip/HAWKLET.CFG"
make_archive zip "$OUTSIDE"
chmod 600 "$OUTSIDE"
touch -d '2010-01-01 00:00:00' "$OUTSIDE"
outside_before=$(stat -c '%a %Y' "$OUTSIDE"; md5sum < "$OUTSIDE")
make_archive zip "$SCRATCH/area2/SWAPPED.ZIP"
chmod 644 "$SCRATCH/area2/SWAPPED.ZIP"
touch -d '2001-02-03 04:05:06' "$SCRATCH/area2/SWAPPED.ZIP"
"$BATCH" --setup "$SLOW" --json "$SCRATCH/area2/SWAPPED.ZIP" > swapped.json 2>&1
check "swapped for a link: not done" "archiver-failed" "$(verdicts swapped.json | cut -f2)"
check "swapped for a link: the outside file untouched" "$outside_before" \
  "$(stat -c '%a %Y' "$OUTSIDE"; md5sum < "$OUTSIDE")"
unset SWAP OUTSIDE

# --- A name that leads to an archive being processed waits for it without spinning.
printf 'sleep 2; zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$SLOW/zip/HAWKLET.CFG"
mkdir -p "$SCRATCH/area5"
make_archive zip "$SCRATCH/area5/OK.ZIP"
ln -s OK.ZIP "$SCRATCH/area5/L.ZIP"
TIMEFORMAT='%U %S'
{ time "$BATCH" --setup "$SLOW" --json -j 2 "$SCRATCH/area5/OK.ZIP" "$SCRATCH/area5/L.ZIP" > wait.json 2>&1; } 2> wait.cpu
unset TIMEFORMAT
verdicts wait.json > wait.tsv
# Whichever name is taken first is done; the other waits and finds it so.
check "waiting for the same archive: done, then found so" "done unchanged" \
  "$( (verdict_of wait.tsv "$SCRATCH/area5/OK.ZIP"; verdict_of wait.tsv "$SCRATCH/area5/L.ZIP") | sort | tr '\n' ' ' | sed 's/ $//')"
check "waiting for the same archive: no busy loop" "yes" \
  "$(awk '{print ($1 + $2 < 0.5) ? "yes" : "no: " $0}' wait.cpu)"

# --- A batch of 500 with a slowed archiver, SIGTERM in the middle.
BIG="$SCRATCH/big"
mkdir -p "$BIG"
make_archive zip "$BIG/TEMPLATE"
for i in $(seq 1 500); do cp "$BIG/TEMPLATE" "$BIG/A$i.ZIP"; done
rm "$BIG/TEMPLATE"
printf 'NEST.TXT\r\nVISIT.US\r\n\r\n\r\n\r\n' > "$SLOW/zip/HAWKLET.LST"
printf 'sleep 0.2; zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$SLOW/zip/HAWKLET.CFG"
slow_sums=$(cd "$SLOW/zip" && md5sum ADVERT.TXT HAWKLET.CFG HAWKLET.LST HAWKLET.DEL)
"$BATCH" --setup "$SLOW" -j 4 -r "$BIG" > big.log 2>&1 &
batch=$!
for i in $(seq 1 300); do
  [ "$(grep -c ': done' big.log)" -ge 20 ] && break
  sleep 0.1
done
kill -TERM $batch
wait $batch
check "SIGTERM: exit 143" "143" "$?"
done_count=$(grep -c ': done (' big.log)
summary=$(grep ' names in ' big.log)
not_started=$(sed -n 's/.*, \([0-9]*\) not started.*/\1/p' <<< "$summary")
check "SIGTERM: the summary counts every archive" "500" "$((done_count + not_started))"
check "SIGTERM: the summary's done count is true" "$done_count" "$(awk '$1 == "done" {print $2}' big.log)"
check "SIGTERM: the running ones were let end" "0" "$(grep -c 'interrupted' big.log)"
good=0
untouched=0
for i in $(seq 1 500); do
  if grep -qF "$BIG/A$i.ZIP: done" big.log; then
    [ "$(right zip "$BIG/A$i.ZIP")" = ok ] && good=$((good + 1))
  else
    [ "$(unzip -Z1 "$BIG/A$i.ZIP" | tr '\n' ' ')" = "KEEP.TXT JUNK.TXT SPAM.NFO " ] && untouched=$((untouched + 1))
  fi
done
check "SIGTERM: each archive with a verdict is right" "$done_count" "$good"
check "SIGTERM: each archive without one untouched" "$not_started" "$untouched"
check "SIGTERM: the master ad file in place" "$slow_sums" "$(cd "$SLOW/zip" && md5sum ADVERT.TXT HAWKLET.CFG HAWKLET.LST HAWKLET.DEL)"
check "SIGTERM: no worker folder left" "" "$(ls "$TMPDIR")"

# --- A second SIGTERM is passed on at once: the slow adds are cut short.
printf 'sleep 30; zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$SLOW/zip/HAWKLET.CFG"
"$BATCH" --setup "$SLOW" -j 2 -r "$BIG" > twice.log 2>&1 &
batch=$!
for i in $(seq 1 100); do
  [ "$(shopt -s nullglob; set -- "$SLOW"/hawklet-batch.state.work/.hawklet-work/run-*/{,*-zip/}{NEST.TXT,VISIT.US}; echo $#)" -ge 2 ] && break
  sleep 0.1
done
started=$(date +%s)
kill -TERM $batch
sleep 0.5
kill -TERM $batch
wait $batch
check "two SIGTERMs: exit 143 at once" "143 yes" "$? $([ $(($(date +%s) - started)) -lt 10 ] && echo yes || echo no)"
check "two SIGTERMs: both running archives interrupted" "2" "$(grep -c ': interrupted, left as it was: hawklet ended by SIGTERM' twice.log)"
check "two SIGTERMs: the master ad file in place" "$(md5sum < "$ROOT/zip/ADVERT.TXT") " \
  "$(md5sum < "$SLOW/zip/ADVERT.TXT") $(cd "$SLOW/zip" && ls NEST.TXT VISIT.US 2>/dev/null)"
check "two SIGTERMs: nothing left but the setup copies" "" "$(ls "$TMPDIR"; work_left "$BIG")"

# --- The same for the batch's own delete: what the stop ends is interrupted, whatever the
# archiver makes of the signal, and not recorded as failed, so the next batch takes it again.
printf 'zip -q\r\nsleep 28.%s; zip -q -d\r\nADVERT.TXT\r\n' $$ > "$SLOW/zip/HAWKLET.CFG"
"$BATCH" --setup "$SLOW" --state "$SCRATCH/deletes.state" -j 2 -r "$BIG" > deletes.log 2>&1 &
batch=$!
for i in $(seq 1 100); do
  [ "$(pgrep -cfx "sleep 28.$$")" -ge 2 ] && break
  sleep 0.1
done
kill -TERM $batch
sleep 0.5
kill -TERM $batch
wait $batch
check "two SIGTERMs in the deletes: both interrupted" "2" \
  "$(grep -c ': interrupted, left as it was: sleep stopped by SIGTERM' deletes.log)"
check "two SIGTERMs in the deletes: nothing recorded as failed" "0" \
  "$(grep -c failed "$SCRATCH/deletes.state" 2>/dev/null || true)"

# --- Two batches over one area at once never process one archive at the same time.
printf 'sleep 0.1; zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$SLOW/zip/HAWKLET.CFG"
TWO="$SCRATCH/two"
mkdir -p "$TWO"
for i in $(seq 1 24); do make_archive zip "$TWO/B$i.ZIP"; done
"$BATCH" --setup "$SLOW" -j 3 -r "$TWO" > one.log 2>&1 &
first=$!
"$BATCH" --setup "$SLOW" -j 3 -r "$TWO" > other.log 2>&1 &
second=$!
wait $first
first_status=$?
wait $second
check "two batches at once: both end 0, neither calls an archive the other did a failure" \
  "0 0" "$first_status $?$(grep -h 'read-only' one.log other.log | sed 's/^/ /')"
ok=0
for i in $(seq 1 24); do [ "$(right zip "$TWO/B$i.ZIP")" = ok ] && ok=$((ok + 1)); done
check "two batches at once: every archive one ad" "24" "$ok"
check "two batches at once: each archive done once" "24" "$(cat one.log other.log | grep -c ': done (')"

# --- The work directory removed as a batch starts (its owner cleaning up the area), between
# the batch's opening it and making its run folder there (a shim removes it at that moment).
# The batch makes it again; no verdict blames the setup.
cc -shared -fPIC -O2 -o "$SCRATCH/gone_work_directory.so" "$(dirname "$0")/gone_work_directory.c" -ldl ||
  fail "cannot build the shim that removes the work directory"
HOOK="$SCRATCH/hook"
mkdir -p "$HOOK"
make_archive zip "$HOOK/UP.ZIP"
LD_PRELOAD="$SCRATCH/gone_work_directory.so" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
  "$BATCH" --setup "$ROOT" --state "$SCRATCH/hook.state" "$HOOK/UP.ZIP" > hook.log 2>&1
check "the work directory gone under a starting batch: made again, the archive done" \
  "0 $HOOK/UP.ZIP: done" "$? $(grep -o '^.*: done' hook.log)"
check "the work directory gone under a starting batch: the archive right, nothing beside it" \
  "ok " "$(right zip "$HOOK/UP.ZIP") $(names "$HOOK" ! -name UP.ZIP; work_left "$HOOK")"

# --- On a terminal: a progress bar, the failures as they happen, Ctrl+C stops with 130.
cp "$SLOW/zip/HAWKLET.CFG" "$SCRATCH/cfg.keep"
printf 'sleep 0.3; zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$SLOW/zip/HAWKLET.CFG"
TERMAREA="$SCRATCH/termarea"
mkdir -p "$TERMAREA"
echo text > "$TERMAREA/A0.ZIP"
for i in $(seq 1 40); do cp "$BIG/A1.ZIP" "$TERMAREA/A$i.ZIP"; done
make_archive zip "$TERMAREA/A1.ZIP"
term_start "$SCRATCH" "'$BATCH' --setup '$SLOW' -j 2 '$TERMAREA'/A*.ZIP"
term_wait "left  1 failed" &&
  check "terminal: the failure listed above the bar" "1" "$(term_screen | grep -c "A0.ZIP: not an archive")"
term_keys C-c
term_wait "[exit 130]" && {
  check "terminal: the summary after Ctrl+C" "1" "$(term_screen | grep -c 'stopped by SIGINT')"
  check "terminal: the bar is gone, one line held it" "0" "$(term_screen | grep -c '\[#*\.*\]')"
}
cp "$SCRATCH/cfg.keep" "$SLOW/zip/HAWKLET.CFG"

# --- --watch: uploads are processed once complete; SIGTERM stops it cleanly. One job, so the
# uploads are taken in the order they arrived: a sentinel uploaded once the others have their
# verdicts arrives after every event their own put-back caused, so its verdict shows that
# each of those was looked at too. Then the verdict lines are exactly the expected ones: an
# upload seen twice ("already done, skipped") or README.TXT looked at is one too many.
WATCHED="$SCRATCH/uploads"
mkdir -p "$WATCHED"
# A short quiet interval: the uploads here are written whole, or made in place by 7zz.
"$BATCH" --setup "$ROOT" --state "$SCRATCH/watch.state" -j 1 --settle 0.5 --watch "$WATCHED" > watch.log 2>&1 &
watcher=$!
wait_for_watches $watcher 1
make_archive zip "$SCRATCH/UPLOAD1.ZIP"
make_archive zip "$SCRATCH/SENTINEL.ZIP"
cp "$SCRATCH/UPLOAD1.ZIP" "$WATCHED/COPIED.ZIP"
mv "$SCRATCH/UPLOAD1.ZIP" "$WATCHED/MOVED.ZIP"
make_archive 7z "$WATCHED/MADE.7Z"
echo notes > "$WATCHED/README.TXT"
watch_verdicts() { grep -F "$WATCHED/" watch.log | sed 's/ ([0-9.]* s)\(: .*\)\{0,1\}$//' | LC_ALL=C sort; }
for i in $(seq 1 100); do
  [ "$(watch_verdicts | wc -l)" -ge 3 ] && break
  sleep 0.1
done
mv "$SCRATCH/SENTINEL.ZIP" "$WATCHED/"
for i in $(seq 1 100); do
  grep -qF "$WATCHED/SENTINEL.ZIP: " watch.log && break
  sleep 0.1
done
kill -TERM $watcher
wait $watcher
check "watch: a clean stop" "0" "$?"
check "watch: each upload once, done, and nothing else" \
  "$(printf '%s: done\n' "$WATCHED/COPIED.ZIP" "$WATCHED/MADE.7Z" "$WATCHED/MOVED.ZIP" "$WATCHED/SENTINEL.ZIP")" \
  "$(watch_verdicts)"
check "watch: copied, moved in, made there" "ok ok ok ok" \
  "$(right zip "$WATCHED/COPIED.ZIP") $(right zip "$WATCHED/MOVED.ZIP") $(right 7z "$WATCHED/MADE.7Z") $(right zip "$WATCHED/SENTINEL.ZIP")"
check "watch: README.TXT untouched" "notes" "$(cat "$WATCHED/README.TXT")"

# --- GNU parallel, local workers standing in for hosts: one list split in parts of 10, each
# part a hawklet-batch with its own state file, as the README's recipe runs it.
SHARED="$SCRATCH/shared"
mkdir -p "$SHARED"
for i in $(seq 1 30); do make_archive zip "$SHARED/P$i.ZIP"; done
find "$SHARED" -type f -print0 |
  parallel --will-cite -0 --pipe --recend '\0' -N 10 -S 2/: \
    "'$BATCH' --setup '$ROOT' --state '$SCRATCH/parallel-{%}.state' -0 -" > parallel.log 2>&1
check "parallel: every job ended 0" "0" "$?"
ok=0
for i in $(seq 1 30); do [ "$(right zip "$SHARED/P$i.ZIP")" = ok ] && ok=$((ok + 1)); done
check "parallel: every archive done once" "30 30" "$(grep -c ': done (' parallel.log) $ok"
check "parallel: three parts" "3" "$(grep -c ' names in ' parallel.log)"

# --- Names from find on standard input: what holds no archive of ours (a description, a
# picture, a document, every volume of a set) is passed over and untouched; a compressed tar
# says no setup folder handles it.
MIXED="$SCRATCH/mixed"
mkdir -p "$MIXED"
make_archive zip "$MIXED/GAME.ZIP"
printf 'GAME.ZIP  A game\r\n' > "$MIXED/FILES.BBS"
printf '\377\330\377\340\000\020JFIF' > "$MIXED/SHOT.JPG"
echo "Released by nobody" > "$MIXED/INFO.NFO"
(cd "$MIXED" && head -c 150000 /dev/urandom > d.bin && arj a -v60K -y SET.ARJ d.bin < /dev/null > /dev/null &&
  zip -q LETTER.DOCX d.bin && echo t > t.txt && tar czf GAME.TGZ t.txt && rm d.bin t.txt)
sums=$(cd "$MIXED" && find . -type f ! -name GAME.ZIP -print0 | sort -z | xargs -0 md5sum)
find "$MIXED" -type f -print0 | "$BATCH" --setup "$ROOT" --state "$SCRATCH/mixed.state" --json -0 - > mixed.log 2>&1
check "from a list: the tar is the one failure" "1" "$?"
verdicts mixed.log | sed "s|^$MIXED/||" | sort > mixed.verdicts
expected=$( (printf '%s\n' "FILES.BBS passed-over" "GAME.TGZ refused-setup" "GAME.ZIP done" \
  "INFO.NFO passed-over" "LETTER.DOCX passed-over" "SHOT.JPG passed-over"
  cd "$MIXED" && for part in SET.*; do echo "$part passed-over"; done) | sort | tr '\n' '|')
check "from a list: each verdict, each volume of the set too" "${expected%|}" \
  "$(tr '\t\n' ' |' < mixed.verdicts | sed 's/|$//')"
check "from a list: the set has volumes" "yes" "$([ -f "$MIXED/SET.A01" ] && echo yes)"
check "from a list: no setup folder for the tar" "1" "$(grep -c 'no setup folder tar/' mixed.log)"
check "from a list: the rest untouched" "$sums" \
  "$(cd "$MIXED" && find . -path ./.hawklet-work -prune -o -type f ! -name GAME.ZIP -print0 | sort -z | xargs -0 md5sum)"

# --- --watch takes what arrived while it was down, and a stop ends with 0 though an upload
# failed.
LATE="$SCRATCH/late"
mkdir -p "$LATE"
make_archive zip "$LATE/EARLY.ZIP"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/late.state" --settle 0.2 --watch "$LATE" > late.log 2>&1 &
late=$!
echo "no archive" > "$LATE/BAD.ZIP"
for i in $(seq 1 100); do
  grep -q 'EARLY.ZIP: done' late.log && grep -q 'BAD.ZIP: not an archive' late.log && break
  sleep 0.1
done
kill -TERM $late
wait $late
check "watch: a stop after a failed upload" "0" "$?"
check "watch: there before the start, and failed" "ok 1" \
  "$(right zip "$LATE/EARLY.ZIP") $(grep -c 'BAD.ZIP: not an archive' late.log)"

check "the setup root as it was at the end" "$SETUP_SUMS" "$(setup_sums)"
finish
