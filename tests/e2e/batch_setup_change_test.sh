#!/bin/bash
# The setup changed while a batch runs: the operator puts a new master ad in under --watch,
# after the first upload. The run goes on with the ad it read when it started, for every
# worker: each later upload is done with that ad, none fails its check.
#   batch_setup_change_test.sh HAWKLET IMAGE BATCH
HAWKLET=$1
IMAGE=$2
BATCH=$3
. "$(dirname "$0")/lib.sh"

ROOT="$SCRATCH/setup"
mkdir -p "$ROOT/zip" "$SCRATCH/area/up" "$SCRATCH/stage"
printf 'zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$ROOT/zip/HAWKLET.CFG"
printf 'JUNK.TXT\r\n\r\n\r\n\r\n\r\n' > "$ROOT/zip/HAWKLET.DEL"
printf 'NEST.TXT\r\n\r\n\r\n\r\n\r\n' > "$ROOT/zip/HAWKLET.LST"
printf 'The ad.\r\n' > "$ROOT/zip/ADVERT.TXT"
cp "$IMAGE" "$ROOT/zip/HAWKLET.001"
PATH="$(dirname "$HAWKLET"):$PATH"
export PATH

make_zip() {  # make_zip PATH TEXT
  local dir
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  (cd "$dir" && printf '%s\n' "$2" > KEEP.TXT && echo junk > JUNK.TXT && zip -q -X out.zip KEEP.TXT JUNK.TXT)
  mv "$dir/out.zip" "$1"
  rm -rf "$dir"
}
# The CRC of NEST.TXT in a zip, by unzip's own listing.
ad_crc() { unzip -Z -v "$1" 2>/dev/null | awk '/^  NEST.TXT$/ {n = 1} n && /32-bit CRC value/ {print $NF; exit}'; }
(cd "$ROOT/zip" && zip -q -X "$SCRATCH/ad.zip" ADVERT.TXT)
read_ad=$(unzip -Z -v "$SCRATCH/ad.zip" | awk '/32-bit CRC value/ {print $NF; exit}')
done_count() { grep -c ': done' "$SCRATCH/watch.log"; }

"$BATCH" --setup "$ROOT" --hawklet "$HAWKLET" --state "$SCRATCH/s.state" -j 4 --quiet 0.2 \
  --watch "$SCRATCH/area/up" > "$SCRATCH/watch.log" 2>&1 &
watcher=$!
wait_for_watches "$watcher" 1
make_zip "$SCRATCH/stage/FIRST.ZIP" first
mv "$SCRATCH/stage/FIRST.ZIP" "$SCRATCH/area/up/"
for _ in $(seq 1 200); do [ "$(done_count)" -ge 1 ] && break; sleep 0.05; done
check "the first upload done" 1 "$(done_count)"
# The new ad, another size and CRC; twelve uploads at once, so the other workers take some.
printf 'A new ad, put in while the batch runs.\r\n' > "$ROOT/zip/ADVERT.TXT"
for i in $(seq -w 1 12); do make_zip "$SCRATCH/stage/U$i.ZIP" "upload $i"; done
mv "$SCRATCH"/stage/U*.ZIP "$SCRATCH/area/up/"
for _ in $(seq 1 300); do
  [ "$(grep -c 'U[0-9]*.ZIP: ' "$SCRATCH/watch.log")" -ge 12 ] && break
  sleep 0.05
done
kill -TERM "$watcher"
wait "$watcher"
check "the watch ends well" 0 "$?"
check "every later upload done" 12 "$(grep -c 'U[0-9]*.ZIP: done' "$SCRATCH/watch.log")"
check "none failed its check" "" "$(grep -v ': done' "$SCRATCH/watch.log" | grep 'ZIP: ' | head -3)"
wrong=""
for zip in "$SCRATCH"/area/up/*.ZIP; do
  [ "$(ad_crc "$zip")" = "$read_ad" ] || wrong+="$(basename "$zip"): $(ad_crc "$zip") "
done
check "every upload holds the ad the run read" "" "$wrong"

finish
