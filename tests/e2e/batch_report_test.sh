#!/bin/bash
# hawklet-batch's report end to end: names with a raw 0x9B and with bytes that are not UTF-8
# reach neither the plain lines raw nor the JSON lossy; a night's mail is what changed, sorted,
# and a second night over an unchanged area is its summary alone, ending 0; a new failure ends
# 1; each done archive says what was deleted and where the ad went; the progress bar names an
# archive that runs on.
#   batch_report_test.sh HAWKLET IMAGE BATCH
IMAGE=$2  # $1, hawklet, is not run: the batch processes an archive itself
BATCH=$3
. "$(dirname "$0")/lib.sh"

command -v python3 > /dev/null || { skip "no python3"; finish; }
export TMPDIR="$SCRATCH/tmp" LC_ALL=C.UTF-8
mkdir -p "$TMPDIR"
ROOT="$SCRATCH/setup"
"$BATCH" --init "$ROOT" > "$SCRATCH/init.log" 2>&1 || { cat "$SCRATCH/init.log"; fail "--init"; finish; }
for type in zip 7z arj lha arc; do printf 'The ad.\r\n' > "$ROOT/$type/ADVERT.TXT"; done

make_zip() {  # make_zip PATH: KEEP.TXT, JUNK.TXT and SPAM.NFO in it
  local dir
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  (cd "$dir" && echo wanted > KEEP.TXT && echo junk > JUNK.TXT && echo spam > SPAM.NFO &&
    zip -q a.zip KEEP.TXT JUNK.TXT SPAM.NFO)
  mv "$dir/a.zip" "$1"
  rm -rf "$dir"
}

A=$SCRATCH/area
mkdir -p "$A/sub"
for name in B.ZIP Z.ZIP sub/C.ZIP $'N\x9bE.ZIP' $'caf\xe9.zip' $'caf\xe8.zip' M.ZIP D.ZIP; do
  make_zip "$A/$name"
done
head -c 30 "$A/B.ZIP" > "$A/CUT.ZIP"
head -c 30 "$A/B.ZIP" > "$A/"$'CUT\x9b.ZIP'
make_zip "$A/RO.ZIP" && chmod 444 "$A/RO.ZIP"
echo "files" > "$A/FILES.BBS"
cp -a "$A" "$SCRATCH/night"  # the same area again, for the plain runs
N=$SCRATCH/night

# --- JSON: every name found again by its bytes, sorted, what was done to each archive.
"$BATCH" --setup "$ROOT" --state "$SCRATCH/json.state" --json -r "$A" > json.out 2> json.err
check "json: the status of a night with failures" "1" "$?"
python3 - json.out "$A" > json.check <<'PY'
import base64, json, os, subprocess, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
archives = [o for o in lines if "path" in o]
def raw(o):
    return base64.b64decode(o["path_bytes"]) if "path_bytes" in o else o["path"].encode()
paths = [raw(o) for o in archives]
print("sorted" if paths == sorted(paths) else "not sorted: %r" % paths)
print("found" if all(os.path.exists(p) for p in paths) else "lost: %r" % paths)
e9, e8 = (next(o for o in archives if raw(o).endswith(b)) for b in (b"caf\xe9.zip", b"caf\xe8.zip"))
print("two uploads, two names" if raw(e9) != raw(e8) else "one name for two uploads")
for o in archives:
    if o["verdict"] == "done":
        listed = subprocess.run(["unzip", "-Z1", raw(o)], capture_output=True).stdout.decode().split()
        if o["deleted"] != ["JUNK.TXT", "SPAM.NFO"] or o.get("ad_entry") not in listed:
            print("wrong work: %r %r" % (o, listed))
PY
check "json: names in the order of their bytes" "sorted" "$(sed -n 1p json.check)"
check "json: each path (or path_bytes) finds its file" "found" "$(sed -n 2p json.check)"
check "json: names that differ in bytes that are not UTF-8 stay apart" "two uploads, two names" \
  "$(sed -n 3p json.check)"
check "json: each done archive's deleted members and ad entry, as the listing shows" "" \
  "$(sed -n '4,$p' json.check)"
ls_found=$(jq -r 'select(.path_bytes) | .path_bytes' json.out | while read -r bytes; do
  printf '%s' "$bytes" | base64 -d | xargs -0 ls -d > /dev/null && echo ok; done | sort | uniq -c | tr -s ' ')
check "json: path_bytes | base64 -d | xargs -0 ls finds every such file" " 4 ok" "$ls_found"

# --- Plain, night one: what changed and the failures, sorted; nothing raw.
"$BATCH" --setup "$ROOT" --state "$SCRATCH/night.state" -r "$N" > one.out 2>&1
check "night one: the status of new failures" "1" "$?"
check "night one: no raw 0x9B, nothing that is not UTF-8" "ok" \
  "$(LC_ALL=C grep -c $'\x9b' one.out | sed 's/^0$//')$(iconv -f UTF-8 -t UTF-8 one.out > /dev/null 2>&1 && echo ok)"
check "night one: 0x9B in a done line and a failure, in one form" \
  "$N/N\\x9BE.ZIP: done|$N/CUT\\x9B.ZIP: damaged archive" \
  "$(grep -o '^.*N\\x9BE.ZIP: done' one.out)|$(grep -o '^.*CUT\\x9B.ZIP: damaged archive' one.out)"
check "night one: a byte that is not UTF-8 escaped" "1 1" \
  "$(grep -c 'caf\\xE9.zip: done' one.out) $(grep -c 'caf\\xE8.zip: done' one.out)"
check "night one: the done line says what was deleted and where the ad went" "8" \
  "$(grep -cE ': done \([0-9.]+ s\): deleted JUNK.TXT, SPAM.NFO; the ad as (NEST.TXT|HAWKNEST.NFO|VISIT.US)$' one.out)"
check "night one: passed over and the like only in the summary" "0" "$(grep -c '^.*FILES.BBS' one.out)"
archive_lines=$(grep -F "$N/" one.out | sed 's/: .*//')
check "night one: sorted by path" "$(LC_ALL=C sort <<< "$archive_lines")" "$archive_lines"

# --- Night two, nothing changed: the summary alone, and 0.
"$BATCH" --setup "$ROOT" --state "$SCRATCH/night.state" -r "$N" > two.out 2>&1
check "night two: status 0 with only known failures" "0" "$?"
check "night two: only the summary" "" "$(grep -vE '^[0-9]+ names in |^  ' two.out)"
check "night two: the known failures counted apart" "1" \
  "$(grep -cE '^[0-9]+ names in .*: 0 failed, 3 still failing$' two.out)"
check "night two: --all shows every name" "12" \
  "$("$BATCH" --setup "$ROOT" --state "$SCRATCH/night.state" --all -r "$N" | grep -cF "$N/")"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/night.state" "$N/CUT.ZIP" > named.out 2>&1
check "an archive named on the command line: its status is its verdict" "1 1" \
  "$? $(grep -c 'CUT.ZIP: failed before' named.out)"

# --- Night three, a new failure: its line, and 1.
head -c 30 "$N/B.ZIP" > "$N/NEW.ZIP"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/night.state" -r "$N" > three.out 2>&1
check "night three: a new failure ends 1" "1" "$?"
check "night three: only the new failure's line" "$N/NEW.ZIP" "$(grep -F "$N/" three.out | sed 's/: .*//')"

# --- A note each setup folder's file gives alike is said once, naming the folders.
NOTED=$SCRATCH/noted
cp -r "$ROOT" "$NOTED"
for type in zip 7z arj lha arc; do printf 'JUNK.TXT\r\n*.BAK\r\n\r\n' > "$NOTED/$type/HAWKLET.DEL"; done
"$BATCH" --setup "$NOTED" --state "$SCRATCH/noted.state" -n "$A/B.ZIP" > /dev/null 2> noted.err
check "the wildcard note once a run, for every folder" "1 1" \
  "$(grep -c 'note: .*wildcard' noted.err) $(grep -c 'note: HAWKLET.DEL line 2 (7z, arc, arj, lha, zip): ' noted.err)"

# --- --watch: an upload resumed after a break gets a verdict each time it looks complete; the
# stop summary counts it once, by its last.
W=$SCRATCH/uploads
mkdir -p "$W"
make_zip "$SCRATCH/UP.ZIP"
make_zip "$W/FIRST.ZIP"  # there at the start: its verdict says the watcher is ready
"$BATCH" --setup "$ROOT" --state "$SCRATCH/watch.state" --watch "$W" --settle 0.2 > watch.out 2>&1 &
watcher=$!
wait_for() {  # wait_for TEXT: until watch.out shows it (10 s at most)
  for _ in $(seq 1 100); do grep -qF -- "$1" watch.out && return 0; sleep 0.1; done
  fail "timed out waiting for [$1] in watch.out"
}
wait_for "$W/FIRST.ZIP: done"
head -c 60 "$SCRATCH/UP.ZIP" > "$W/UP.ZIP"
wait_for "$W/UP.ZIP: damaged"
cat "$SCRATCH/UP.ZIP" > "$W/UP.ZIP"
wait_for "$W/UP.ZIP: done"
kill -TERM $watcher
wait $watcher
check "watch: the resumed upload counted once, done" "2 names in|  done               2" \
  "$(grep -oE '^[0-9]+ names in' watch.out)|$(grep -E '^  ' watch.out)"

# --- On a terminal: an archive that runs on is named in the bar, with its size.
SLOW=$SCRATCH/slow
cp -r "$ROOT" "$SLOW"
printf 'sleep 3; zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$SLOW/zip/HAWKLET.CFG"
mkdir -p "$SCRATCH/big"
(cd "$SCRATCH/big" && head -c 1500000 /dev/urandom > DATA.BIN && echo junk > JUNK.TXT &&
  zip -q -0 BIG.ZIP DATA.BIN JUNK.TXT && rm DATA.BIN JUNK.TXT)
term_start "$SCRATCH" "'$BATCH' --setup '$SLOW' --state '$SCRATCH/big.state' '$SCRATCH/big/BIG.ZIP'"
term_wait "now BIG.ZIP (1.4 MiB, " && pass "terminal: the archive that runs on is named with its size"
term_wait "[exit 0]" 20

finish
