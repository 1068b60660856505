#!/bin/bash
# hawklet-batch against uploads crafted to fool its listing: zips whose headers tell two
# stories (a size over the next member, a lying zip64 field), Unicode Path names that say
# another name than the one zip's delete matches, a 7z header bomb, a 7z header only 7zz
# unpacks that asks for a huge model, and a zip of 4.8 million entries of one member. Each
# refused one is byte for byte as it was and its member list (path, size, CRC, as unzip or 7zz
# lists it) unchanged; each done one lists what it did before, less the junk, plus one ad.
# The batch's own peak memory (with every program it ran) is measured and held to a bound.
HAWKLET=$1
IMAGE=$2
BATCH=$3
. "$(dirname "$0")/lib.sh"
MAKE="$(cd "$(dirname "$0")" && pwd)/hostile_archives.py"
for tool in zip unzip 7zz python3 perl /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if ! [ -x "$HAWKLET" ] || ! [ -x "$BATCH" ]; then echo "FAIL: no hawklet or hawklet-batch to test"; exit 1; fi
# The most the batch, with whatever it ran, may take for any of these uploads (KiB).
PEAK_BOUND=65536

ROOT="$SCRATCH/setup"
"$BATCH" --init "$ROOT" > /dev/null 2>&1 || fail "--init"
for type in zip 7z arj lha arc; do printf 'The ad of the hostile tests.\r\n' > "$ROOT/$type/ADVERT.TXT"; done
AD=$(python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print(f"{len(d)}\t{zlib.crc32(d):08x}")' \
  "$ROOT/zip/ADVERT.TXT")
ADS='NEST.TXT|HAWKNEST.NFO|VISIT.US'

# The member list as the archiver lists it: "PATH<TAB>SIZE<TAB>CRC", sorted.
listing() {  # listing FILE
  case $1 in
    *.7Z | *.7z) 7zz l -slt -- "$1" 2>&1 | awk -F' = ' '/^Path = / {p = $2} /^Size = / {s = $2}
                 /^CRC = / {print p "\t" s "\t" tolower($2)}' ;;
    *) unzip -v "$1" 2>&1 | awk 'NF >= 8 && $1 ~ /^[0-9]+$/ && length($7) == 8 && $7 ~ /^[0-9a-f]+$/ {
         n = $8; for (i = 9; i <= NF; i++) n = n " " $i; print n "\t" $1 "\t" $7}' ;;
  esac | LC_ALL=C sort
}
# The area's names and sums, the batch's work folder left out.
area() { (cd "$1" && find . -name '.hawklet-work*' -prune -o -type f -printf '%p\n' | LC_ALL=C sort |
  while IFS= read -r f; do printf '%s %s\n' "$(sha256sum < "$f" | cut -c1-16)" "$f"; done); }
# Each archive's verdict and its words from a --json run: "NAME<TAB>VERDICT<TAB>TEXT".
verdicts() { perl -MJSON::PP -ne '$o = decode_json($_); next unless exists $o->{path};
  ($n = $o->{path}) =~ s{.*/}{}; print "$n\t$o->{verdict}\t$o->{text}\n"' "$1"; }

# Runs the batch over an area as --json, its peak resident memory with all it ran in PEAK (KiB).
run_batch() {  # run_batch AREA LOG OPTIONS...
  local area=$1 log=$2
  shift 2
  /usr/bin/time -f '%M' -o "$log.peak" "$BATCH" --setup "$ROOT" --state "$area.state" \
    --hawklet "$HAWKLET" --json "$@" "$area"/* > "$log" 2> "$log.err"
  PEAK=$(tail -1 "$log.peak")
}

# Each case: the file, the verdict it must get, words its verdict must hold, and "same" (left
# byte for byte) or "ad" (its listing less the junk, plus one ad).
CASES=(
  "OVERLAP.ZIP|damaged|headers disagree on its CRC or sizes|same"
  "ZIP64LIE.ZIP|damaged|headers disagree on its CRC or sizes|same"
  "UNIJUNK.ZIP|damaged|GAME.EXE: its two names disagree (JUNK.TXT|same"
  "UNIGAME.ZIP|damaged|JUNK.TXT: its two names disagree (GAME.EXE|same"
  "UNIOK.ZIP|done||ad"
  "STREAMED.ZIP|done||ad"
  "CORRUPT.7Z|damaged|its packed data is damaged (7zz: CRC Failed|same"
  "LAST.ZIP|damaged|a part of a multi-volume set|same"
  "BOMB.7Z|limit|too many members|same"
  "PPMD.7Z|limit|7zz ran short of memory under the limit of 256 MiB|same"
)
# A sanitizer build sets no memory limit (the sanitizers' shadow memory would pass any).
SANITIZED=no
if grep -q '^HAWKLET_SANITIZE:BOOL=ON' "${HAWKLET_BUILD:-/nonexistent}/CMakeCache.txt" 2> /dev/null; then
  echo "note: PPMD.7Z under the memory limit is not run in a sanitizer build"
  unset 'CASES[-1]'
  SANITIZED=yes
fi
A="$SCRATCH/area"
mkdir -p "$A" "$SCRATCH/before"
python3 "$MAKE" "$A" zips sevenzip || fail "making the hostile archives"
(cd "$SCRATCH" && printf 'a game\r\n' > GAME.EXE && printf 'junk\r\n' > JUNK.TXT &&
  zip -q - GAME.EXE JUNK.TXT | cat > "$A/STREAMED.ZIP") || fail "making the streamed zip"
# A solid 7z whose packed data is damaged where no header shows it, and a split zip's last part
# alone.
(cd "$SCRATCH" && head -c 200000 /dev/urandom > NOISE.BIN && 7zz a -bso0 -bd solid.7z NOISE.BIN JUNK.TXT &&
  python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read())
for i in range(1000, 1100): b[i] ^= 0x55
open(sys.argv[2], "wb").write(b)' solid.7z "$A/CORRUPT.7Z" &&
  zip -q -s 64k split.zip NOISE.BIN && cp split.zip "$A/LAST.ZIP") || fail "making the damaged 7z and the split zip"
# What makes them hostile: unzip finds nothing wrong in the lying zips, and lists the Unicode
# names, not those zip's delete matches.
for name in OVERLAP.ZIP ZIP64LIE.ZIP; do
  unzip -tqq "$A/$name" > /dev/null 2>&1 || fail "$name: unzip -t finds it damaged already"
done
check "unzip lists UNIJUNK.ZIP's JUNK.TXT as GAME.EXE" "GAME.EXE README.TXT" \
  "$(listing "$A/UNIJUNK.ZIP" | cut -f1 | tr '\n' ' ' | sed 's/ $//')"
for c in "${CASES[@]}"; do
  IFS='|' read -r name _ _ _ <<< "$c"
  listing "$A/$name" > "$SCRATCH/before/$name"
  [[ $name == *.7Z || $name == LAST.ZIP ]] || [ -s "$SCRATCH/before/$name" ] || fail "$name: unzip lists no member"
done
before=$(area "$A")
run_batch "$A" "$SCRATCH/area.log" -j 4 --memory 256M --timeout 2
verdicts "$SCRATCH/area.log" > "$SCRATCH/verdicts"
for c in "${CASES[@]}"; do
  IFS='|' read -r name want words result <<< "$c"
  line=$(awk -F'\t' -v n="$name" '$1 == n' "$SCRATCH/verdicts")
  check "$name: its verdict" "$want" "$(cut -f2 <<< "$line")"
  [ -z "$words" ] || [[ $(cut -f3 <<< "$line") == *"$words"* ]] ||
    fail "$name: its verdict says \"$(cut -f3 <<< "$line")\", without \"$words\""
  after=$(listing "$A/$name")
  if [ "$result" = same ]; then
    check "$name: byte for byte as it was" "$(grep " ./$name\$" <<< "$before")" \
      "$(area "$A" | grep " ./$name\$")"
    check "$name: its listing as it was" "$(cat "$SCRATCH/before/$name")" "$after"
  else
    want_list=$(grep -Eiv $'(^|/)JUNK\\.TXT\t' "$SCRATCH/before/$name")
    added=$(LC_ALL=C comm -13 <(echo "$want_list") <(echo "$after"))
    check "$name: nothing lost" "" "$(LC_ALL=C comm -23 <(echo "$want_list") <(echo "$after"))"
    if ! grep -Eqx "($ADS)"$'\t'"$AD" <<< "$added" || [ "$(grep -c . <<< "$added")" != 1 ]; then
      fail "$name: added [$added], want one ad entry with $AD"
    fi
    unzip -tqq "$A/$name" > /dev/null 2>&1 || fail "$name: unzip -t finds the result damaged"
  fi
done
check "the Unicode name's raw name went to zip's delete: no junk left in UNIOK.ZIP" "" \
  "$(listing "$A/UNIOK.ZIP" | grep -i junk)"
check "nothing new stays in the area" "$(cut -d' ' -f2- <<< "$before")" \
  "$(area "$A" | cut -d' ' -f2-)"
echo "peak of the batch and what it ran, hostile zips and 7z bombs at -j 4: $PEAK KiB"
[ "$PEAK" -lt "$PEAK_BOUND" ] || fail "the batch took $PEAK KiB, over $PEAK_BOUND"

# 4.8 million central entries, every one pointing at one local header (a 247 MiB upload).
M="$SCRATCH/many"
mkdir -p "$M"
python3 "$MAKE" "$M" many || fail "making MANY.ZIP"
sum=$(sha256sum < "$M/MANY.ZIP")
run_batch "$M" "$SCRATCH/many.log" -j 2 --memory 256M
check "MANY.ZIP: its verdict" "limit" "$(verdicts "$SCRATCH/many.log" | cut -f2)"
[[ $(verdicts "$SCRATCH/many.log" | cut -f3) == *"too many members"* ]] ||
  fail "MANY.ZIP: $(verdicts "$SCRATCH/many.log" | cut -f3)"
check "MANY.ZIP: byte for byte as it was" "$sum" "$(sha256sum < "$M/MANY.ZIP")"
echo "peak of the batch and what it ran, MANY.ZIP: $PEAK KiB"
[ "$PEAK" -lt "$PEAK_BOUND" ] || fail "the batch took $PEAK KiB for MANY.ZIP, over $PEAK_BOUND"
rm -f "$M/MANY.ZIP"

# 7zz lists in a process group of its own: the first SIGTERM lets its listing end, a second
# stops it, and a listing so stopped is no verdict on the archive, recorded as nothing.
S="$SCRATCH/stop"
mkdir -p "$S/area" "$S/bin"
cp "$A/PPMD.7Z" "$S/area/"
printf '#!/bin/sh\ntouch "%s/listing"\nexec sleep 30\n' "$S" > "$S/bin/7zz"
chmod +x "$S/bin/7zz"
PATH="$S/bin:$PATH" "$BATCH" --setup "$ROOT" --state "$S/area.state" --hawklet "$HAWKLET" --json \
  "$S/area/PPMD.7Z" > "$S/stop.log" 2> "$S/stop.err" &
batch=$!
waited=0
until [ -e "$S/listing" ] || [ $waited -gt 200 ]; do sleep 0.05; waited=$((waited + 1)); done
kill -TERM $batch
until grep -q stopping "$S/stop.log" || [ $waited -gt 400 ]; do sleep 0.05; waited=$((waited + 1)); done
kill -0 $batch 2> /dev/null || fail "the first SIGTERM ended 7zz's listing"
kill -TERM $batch
wait $batch
check "a listing stopped by the second SIGTERM: its verdict" "interrupted" \
  "$(verdicts "$S/stop.log" | cut -f2)"
run_batch "$S/area" "$S/again.log" --memory 256M
again=$(verdicts "$S/again.log" | cut -f2)
if [ "$SANITIZED" = yes ]; then
  # Without the memory limit 7zz's own verdict stands; it must be a listing, not a memory.
  case $again in failed-before | interrupted | "") fail "a listing stopped: the next run: $again" ;; esac
else
  check "a listing stopped: nothing recorded, the next run lists it" "limit" "$again"
fi

# The bound is the operator's: shown in the help, and an archive just over it is refused
# before any command runs, one at it is done.
"$BATCH" --help | grep -q -- '--most-members' || fail "--help does not show --most-members"
B="$SCRATCH/bound"
mkdir -p "$B/in"
(cd "$B/in" && for i in 1 2 3 4 5 6 7 8 9 10 11; do echo "$i" > "F$i.TXT"; done && echo x > JUNK.TXT &&
  zip -q ../TWELVE.ZIP ./* && zip -q ../ELEVEN.ZIP F*.TXT) || fail "making the bound's zips"
rm -rf "$B/in"
listing "$B/ELEVEN.ZIP" > "$SCRATCH/before/ELEVEN.ZIP"
sum=$(sha256sum < "$B/TWELVE.ZIP")
run_batch "$B" "$SCRATCH/bound.log" --most-members 11
check "--most-members 11: the verdicts" $'ELEVEN.ZIP\tdone\nTWELVE.ZIP\tlimit' \
  "$(verdicts "$SCRATCH/bound.log" | cut -f1,2 | LC_ALL=C sort)"
check "--most-members 11: TWELVE.ZIP left byte for byte" "$sum" "$(sha256sum < "$B/TWELVE.ZIP")"
check "--most-members 11: ELEVEN.ZIP keeps its members" "" \
  "$(LC_ALL=C comm -23 "$SCRATCH/before/ELEVEN.ZIP" <(listing "$B/ELEVEN.ZIP"))"
# One archive is one name in the summary.
"$BATCH" --setup "$ROOT" --state "$B.state" --hawklet "$HAWKLET" --most-members 11 "$B/TWELVE.ZIP" \
  > "$SCRATCH/one.log" 2>&1
grep -q '^1 name in ' "$SCRATCH/one.log" || fail "the summary of one archive: $(grep ' in ' "$SCRATCH/one.log")"

finish
