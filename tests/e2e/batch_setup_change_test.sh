#!/bin/bash
# The setup changed while a batch runs: the operator puts a new master ad in, or a HAWKLET.CFG
# naming another ad, under --watch after the first upload. The run goes on with the setup it
# read when it started, for every worker: each later upload is done with that ad, none fails.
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

# The CRC of NEST.TXT in a zip, by unzip's own listing.
ad_crc() { unzip -Z -v "$1" 2>/dev/null | awk '/^  NEST.TXT$/ {n = 1} n && /32-bit CRC value/ {print $NF; exit}'; }
(cd "$ROOT/zip" && zip -q -X "$SCRATCH/ad.zip" ADVERT.TXT)
read_ad=$(unzip -Z -v "$SCRATCH/ad.zip" | awk '/32-bit CRC value/ {print $NF; exit}')
done_count() { grep -c ': done' "$SCRATCH/watch.log"; }

# The watch runs; after its first upload CHANGE is done to the setup, and twelve uploads come
# at once, so the other workers, whose folders are made after the change, take some.
watch_case() {  # watch_case NAME CHANGE
  rm -rf "$SCRATCH/area/up" "$SCRATCH/s.state" "$SCRATCH/s.state.work"
  mkdir -p "$SCRATCH/area/up"
  cp -p "$SCRATCH/ADVERT.TXT" "$SCRATCH/HAWKLET.CFG" "$ROOT/zip/"
  "$BATCH" --setup "$ROOT" --hawklet "$HAWKLET" --state "$SCRATCH/s.state" -j 4 --quiet 0.2 \
    --watch "$SCRATCH/area/up" > "$SCRATCH/watch.log" 2>&1 &
  local watcher=$! zip wrong=""
  wait_for_watches "$watcher" 1
  keep_junk_zip "$SCRATCH/stage/FIRST.ZIP" first
  mv "$SCRATCH/stage/FIRST.ZIP" "$SCRATCH/area/up/"
  for _ in $(seq 1 200); do [ "$(done_count)" -ge 1 ] && break; sleep 0.05; done
  check "$1: the first upload done" 1 "$(done_count)"
  eval "$2"
  for i in $(seq -w 1 12); do keep_junk_zip "$SCRATCH/stage/U$i.ZIP" "upload $i"; done
  mv "$SCRATCH"/stage/U*.ZIP "$SCRATCH/area/up/"
  for _ in $(seq 1 300); do
    [ "$(grep -c 'U[0-9]*.ZIP: ' "$SCRATCH/watch.log")" -ge 12 ] && break
    sleep 0.05
  done
  kill -TERM "$watcher"
  wait "$watcher"
  check "$1: the watch ends well" 0 "$?"
  check "$1: every later upload done" 12 "$(grep -c 'U[0-9]*.ZIP: done' "$SCRATCH/watch.log")"
  check "$1: none failed" "" "$(grep -v ': done' "$SCRATCH/watch.log" | grep 'ZIP: ' | head -3)"
  for zip in "$SCRATCH"/area/up/*.ZIP; do
    [ "$(ad_crc "$zip")" = "$read_ad" ] || wrong+="$(basename "$zip"): $(ad_crc "$zip") "
  done
  check "$1: every upload holds the ad the run read" "" "$wrong"
  wrong=""
  for zip in "$SCRATCH"/area/up/*.ZIP; do
    mode=$(unzip -Z "$zip" | awk '$NF == "NEST.TXT" {print $1}')
    [ "$mode" = "$ad_mode" ] || wrong+="$(basename "$zip"): $mode "
  done
  check "$1: every ad added with the ad file's permissions" "" "$wrong"
}
chmod 644 "$ROOT/zip/ADVERT.TXT"
ad_mode=$(stat -c %A "$ROOT/zip/ADVERT.TXT")
cp -p "$ROOT/zip/ADVERT.TXT" "$ROOT/zip/HAWKLET.CFG" "$SCRATCH/"
# Another size and CRC.
watch_case "a new master ad" \
  "printf 'A new ad, put in while the batch runs.\\r\\n' > '$ROOT/zip/ADVERT.TXT'"
watch_case "another master ad named" \
  "printf 'zip -q\\r\\nzip -q -d\\r\\nOTHER.TXT\\r\\n' > '$ROOT/zip/HAWKLET.CFG' &&
   printf 'Another ad.\\r\\n' > '$ROOT/zip/OTHER.TXT'"

finish
