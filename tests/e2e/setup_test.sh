#!/bin/bash
# A setup used by more than one batch: two state files and a changed ad give an archive one ad
# (the ads used are the setup's, in hawklet-batch.ads); the shared files of the setup root and
# a type folder's own; --check's verdict and that it touches nothing.
IMAGE=$2  # $1, hawklet, is not run: the batch processes an archive itself
BATCH=$3
. "$(dirname "$0")/lib.sh"
export TMPDIR="$SCRATCH/tmp"
mkdir -p "$TMPDIR"
cd "$SCRATCH" || exit 1

ROOT="$SCRATCH/setup"
"$BATCH" --init "$ROOT" > init.log 2>&1 || { cat init.log; fail "--init"; finish; }
check "--init: the lists once in the root, none in a folder" "yes no" \
  "$([ -f "$ROOT/HAWKLET.LST" ] && [ -f "$ROOT/HAWKLET.DEL" ] && echo yes) $([ -e "$ROOT/zip/HAWKLET.LST" ] && echo yes || echo no)"
printf 'Ad one.\r\n' > "$ROOT/ADVERT.TXT"   # one ad for every type

members() {  # members TYPE ARCHIVE: its member names, sorted, on one line, our ad as AD
  archive_members "$1" "$2" | sed -E 's/^(NEST.TXT|HAWKNEST.NFO|VISIT.US)$/AD/' | sort | tr '\n' ' '
}
make_archive() {  # make_archive TYPE PATH: G.EXE and JUNK.TXT in it
  local dir
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  (cd "$dir" && echo keep > G.EXE && echo junk > JUNK.TXT &&
    case "$1" in
      zip) zip -q out G.EXE JUNK.TXT && mv out.zip out ;;
      7z) 7zz a -bso0 -bsp0 out.7z G.EXE JUNK.TXT && mv out.7z out ;;
      arj) arj a -y out.arj G.EXE JUNK.TXT > /dev/null && mv out.arj out ;;
      lha) lha aq out.lzh G.EXE JUNK.TXT && mv out.lzh out ;;
      arc) arc a out.arc G.EXE JUNK.TXT > /dev/null && mv out.arc out ;;
    esac)
  mv "$dir/out" "$2"
}
listing() { find "$@" -printf '%p %y %s %m %u %T@\n' | sort; }

AREA="$SCRATCH/area"
mkdir -p "$AREA"
declare -A FILE=([zip]=A.ZIP [7z]=A.7Z [arj]=A.ARJ [lha]=A.LZH [arc]=A.ARC)
for type in zip 7z arj lha arc; do make_archive "$type" "$AREA/${FILE[$type]}"; done

# --- --check: every folder, 0; touches nothing but the ad record, which it writes when new.
but_record() { listing "$ROOT" | grep -v -e "^$ROOT d " -e "^$ROOT/hawklet-batch.ads "; }
setup_before=$(but_record)
"$BATCH" --check --setup "$ROOT" > check1.log 2>&1
check "--check of a good setup" "0 5" "$? $(grep -c '; from the setup root: ADVERT.TXT HAWKLET.LST HAWKLET.DEL$' check1.log)"
check "--check records the ad once" "1" "$(grep -c 'recorded now in' check1.log)"
check "--check writes nothing but the record" "$setup_before" "$(but_record)"
setup_before=$(listing "$ROOT")
area_before=$(listing "$AREA")
"$BATCH" --check --setup "$ROOT" > check2.log 2>&1
check "--check again: 0, the ad already recorded" "0 1" "$? $(grep -c '): recorded$' check2.log)"
check "--check touches nothing in the setup" "$setup_before" "$(listing "$ROOT")"
check "--check touches nothing in the area" "$area_before" "$(listing "$AREA")"
# A folder's own file wins, and is named as its own.
printf 'ALSO.TXT\r\n\r\n\r\n\r\n\r\n' > "$ROOT/arj/HAWKLET.DEL"
"$BATCH" --check --setup "$ROOT" > check3.log 2>&1
check "--check names the folder's own file" "0 1" \
  "$? $(grep -c '^arj/: arj a -y, arj d -y; its own: HAWKLET.DEL; from the setup root: ADVERT.TXT HAWKLET.LST$' check3.log)"
rm "$ROOT/arj/HAWKLET.DEL"
# A setup problem: 2, nothing touched.
mv "$ROOT/HAWKLET.LST" "$SCRATCH/LST.away"
setup_before=$(listing "$ROOT")
"$BATCH" --check --setup "$ROOT" > check4.log 2>&1
check "--check of a setup without HAWKLET.LST" "2 5" "$? $(grep -c 'HAWKLET.LST: missing' check4.log)"
check "--check with a problem touches nothing" "$setup_before" "$(listing "$ROOT")"
mv "$SCRATCH/LST.away" "$ROOT/HAWKLET.LST"
# A fault in a list every folder takes from the root is told once, not once a folder.
cp "$ROOT/HAWKLET.DEL" "$SCRATCH/DEL.saved"
printf 'JUNK.TXT\r\n' > "$ROOT/HAWKLET.DEL"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/bad.state" "$AREA" > check5.log 2>&1
check "a fault of the root's HAWKLET.DEL: 2, told once" "2 1" \
  "$? $(grep -c 'HAWKLET.DEL: runs out before' check5.log)"
cp "$SCRATCH/DEL.saved" "$ROOT/HAWKLET.DEL"

# --- Two batches with state files of their own, the ad changed between them: one ad.
"$BATCH" --setup "$ROOT" --state "$SCRATCH/a.state" "$AREA"/A.* > a.log 2>&1
check "the first batch" "0 5" "$? $(grep -c ': done' a.log)"
declare -A AFTER_ONE
for type in zip 7z arj lha arc; do AFTER_ONE[$type]=$(members "$type" "$AREA/${FILE[$type]}"); done
check "the first batch: junk gone, ad one in" "AD G.EXE " "${AFTER_ONE[zip]}"
printf 'Ad two, another one.\r\n' > "$ROOT/ADVERT.TXT"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/b.state" "$AREA"/A.* > b.log 2>&1
check "the second batch, another state file and ad: nothing to do" "0 5" \
  "$? $(grep -c 'already done' b.log)"
for type in zip 7z arj lha arc; do
  check "$type: the members as the first batch left them" "${AFTER_ONE[$type]}" \
    "$(members "$type" "$AREA/${FILE[$type]}")"
done
check "the setup's record holds both ads" "2" "$(grep -c '^ad ' "$ROOT/hawklet-batch.ads")"
check "--ads lists both, the second the master ad now" "1 9 bytes, 0|2 22 bytes, 1" \
  "$("$BATCH" --ads --setup "$ROOT" | awk '{print $1, $2, $3, /master ad of 7z\/ arc\/ arj\/ lha\/ zip\//}' | tr '\n' '|' | sed 's/|$//')"

# An ad kept only in an older state file counts too, and goes into the record.
make_archive zip "$AREA/OLD.ZIP"
printf 'Ad zero.\r\n' > "$SCRATCH/zero" && mkdir -p "$SCRATCH/z" && cp "$SCRATCH/zero" "$SCRATCH/z/NEST.TXT"
(cd "$SCRATCH/z" && zip -q "$AREA/OLD.ZIP" NEST.TXT)
crc=$(python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$SCRATCH/zero")
printf 'ad 10 %s %s\n' "$crc" 0000 > "$SCRATCH/old.state"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/old.state" "$AREA/OLD.ZIP" > old.log 2>&1
check "an ad of an older state file: only the junk goes" "0 AD G.EXE " \
  "$? $(members zip "$AREA/OLD.ZIP")"
check "and it is in the record now" "1" "$(grep -c "^ad 10 $crc" "$ROOT/hawklet-batch.ads")"
# Forgotten, it is no longer ours: the archive holding it gets the ad.
"$BATCH" --ads --forget "$crc" --setup "$ROOT" > forget.log 2>&1
check "--forget by CRC" "0" "$?"
make_archive zip "$AREA/OLD2.ZIP"
(cd "$SCRATCH/z" && zip -q "$AREA/OLD2.ZIP" NEST.TXT)
"$BATCH" --setup "$ROOT" --state "$SCRATCH/old.state" "$AREA/OLD2.ZIP" > old2.log 2>&1
check "an archive with a forgotten ad is given ours" "0 AD AD G.EXE " \
  "$? $(members zip "$AREA/OLD2.ZIP")"

# A batch that may not write the setup root (another user, as the service is): a new ad it
# cannot record is said once, and still no archive with a recorded ad gets a second one.
if [ "$(id -u)" != 0 ] || ! id nobody > /dev/null 2>&1; then
  skip "a batch of another user needs root (setpriv) and the user nobody"
  finish
fi
chmod 755 "$SCRATCH"
theirs="$SCRATCH/theirs"
mkdir -p "$theirs" && cp "$AREA/A.ZIP" "$AREA/A.ARJ" "$theirs/"
make_archive zip "$theirs/NEW.ZIP"
chown -R nobody: "$theirs"
printf 'Ad three, not recorded.\r\n' > "$ROOT/ADVERT.TXT"
record_before=$(cat "$ROOT/hawklet-batch.ads")
setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups \
  "$BATCH" --setup "$ROOT" --state "$theirs/n.state" "$theirs"/*.ZIP "$theirs/A.ARJ" > theirs.log 2>&1
check "another user's batch: ends 0" "0" "$?"
check "the ad it cannot record, said once" "1" "$(grep -c 'cannot be written' theirs.log)"
check "archives with a recorded ad get no second" "${AFTER_ONE[zip]}|${AFTER_ONE[arj]}" \
  "$(members zip "$theirs/A.ZIP")|$(members arj "$theirs/A.ARJ")"
check "a new archive gets the new ad" "AD G.EXE " "$(members zip "$theirs/NEW.ZIP")"
check "the record as it was" "$record_before" "$(cat "$ROOT/hawklet-batch.ads")"
finish
