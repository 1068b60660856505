#!/bin/bash
# hawklet-batch never loses an upload. A table of cases, one small area each, run at -j 8 with
# the real archivers. For every case: the members of each archive (path, size, CRC-32, as its
# own archiver unpacks them) after the run are those before, less the junk, plus exactly one ad
# entry holding the master ad; an archive that failed is byte for byte as it was; nothing else
# in the area changed or appeared; no run folder is left in the work directory; and a rerun
# changes nothing.
HAWKLET=$1
IMAGE=$2
BATCH=$3
. "$(dirname "$0")/lib.sh"
INVENTORY="$(cd "$(dirname "$0")" && pwd)/inventory.py"
MOUNTED=""
trap '[ -z "$MOUNTED" ] || umount "$MOUNTED"; [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$SCRATCH"' EXIT
for tool in zip unzip 7zz arj lha arc python3 perl; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed, no case can run"; exit 77; }
done
if [ ! -x "$HAWKLET" ] || [ ! -x "$BATCH" ]; then echo "FAIL: no hawklet or hawklet-batch to test"; exit 1; fi
# The archivers' own temporary files belong in the work directory: nothing may land here.
export TMPDIR="$SCRATCH/tmp"
mkdir -p "$TMPDIR" "$SCRATCH/logs" "$SCRATCH/states"
LOGS="$SCRATCH/logs"

ROOT="$SCRATCH/setup"
"$BATCH" --init "$ROOT" > "$LOGS/init.log" 2>&1 || { cat "$LOGS/init.log"; fail "--init"; }
for type in zip 7z arj lha arc; do printf 'The ad of the safety tests.\r\n' > "$ROOT/$type/ADVERT.TXT"; done
AD=$(python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print(f"{len(d)}\t{zlib.crc32(d):08x}")' \
  "$ROOT/zip/ADVERT.TXT")
ADS='NEST.TXT|HAWKNEST.NFO|VISIT.US'
JUNK_LINE=$'(^|/)(JUNK\\.TXT|SPAM\\.NFO)\t'  # a file of a junk name in any folder, not a folder

# A setup root like the main one, with other commands for one type.
custom_root() {  # custom_root NAME TYPE ADD-COMMAND DELETE-COMMAND
  rm -rf "${SCRATCH:?}/$1"
  cp -r "$ROOT" "$SCRATCH/$1"
  printf '%s\r\n%s\r\nADVERT.TXT\r\n' "$3" "$4" > "$SCRATCH/$1/$2/HAWKLET.CFG"
  echo "$SCRATCH/$1"
}

# An archive of TYPE at NAME made by its own archiver; each member "PATH=TEXT" (a line of text)
# or "PATH@random:SIZE" / "PATH@zeros:SIZE"; the folders on the way are stored as well.
make_archive() {  # make_archive TYPE NAME MEMBER...
  local type=$1 name=$2 dir member path
  shift 2
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  for member in "$@"; do
    if [[ $member == *=* ]]; then path=${member%%=*}; else path=${member%%@*}; fi
    mkdir -p "$dir/in/$(dirname "$path")"
    case $member in
      *=*) printf '%s\r\n' "${member#*=}" > "$dir/in/$path" ;;
      *@random:*) head -c "${member##*:}" /dev/urandom > "$dir/in/$path" ;;
      *@zeros:*) head -c "${member##*:}" /dev/zero > "$dir/in/$path" ;;
    esac
  done
  (cd "$dir/in" && mapfile -t top < <(ls -A) && case $type in
    zip) zip -q -r -X -n .BIN ../out "${top[@]}" && mv ../out.zip ../out ;;
    7z) 7zz a -bso0 -bsp0 ../out.7z "${top[@]}" && mv ../out.7z ../out ;;
    arj) arj a -y ../out.arj "${top[@]}" > /dev/null && mv ../out.arj ../out ;;
    lha) lha aq ../out.lzh "${top[@]}" && mv ../out.lzh ../out ;;
    arc) arc a ../out.arc "${top[@]}" > /dev/null && mv ../out.arc ../out ;;
  esac) || fail "fixture: $type archive $name"
  mv "$dir/out" "$name"
  rm -rf "$dir"
}

# Each archive's members into its file, by one start of the inventory for them all.
inventories() { [ $# = 0 ] || python3 "$INVENTORY" "$@"; }  # inventories [TYPE ARCHIVE FILE]...
# The file of an inventory of PATH in the folder of a case (or of its state after a run).
inventory_file() { echo "$SCRATCH/inv/$1/$(md5sum <<< "$2" | cut -c1-32)"; }  # NAME PATH

# "ok", or what is wrong: the members now against those before, less the junk, plus exactly one
# ad entry with the master ad's size and CRC, under a name no other member has in any case.
members_right() {  # members_right BEFORE-INVENTORY-FILE NOW-INVENTORY-FILE
  local want now missing added
  want=$(grep -Eiv "$JUNK_LINE" "$1" | grep -v '^unreadable$')
  now=$(cat "$2")
  missing=$(comm -23 <(echo "$want") <(echo "$now") | tr '\n' ' ')
  # A folder emptied by the deletes may stay, as an empty folder; it is no added member.
  added=$(comm -13 <(echo "$want") <(echo "$now") | while IFS= read -r line; do
    [[ $line == */$'\t0\t-' ]] && awk -F'\t' -v d="${line%%$'\t'*}" 'index($1, d) == 1 {f = 1} END {exit !f}' "$1" ||
      echo "$line"
  done)
  if [ -n "$missing" ]; then
    echo "lost or changed: $missing"
  elif [ "$(grep -c . <<< "$added")" != 1 ] || ! grep -Eqx "($ADS)"$'\t'"$AD" <<< "$added"; then
    echo "added: [$(tr '\n' ' ' <<< "$added")], want one of $ADS with $AD"
  elif [ "$(cut -f1 <<< "$now" | grep -cixF "$(cut -f1 <<< "$added")")" != 1 ]; then
    echo "the ad's name $(cut -f1 <<< "$added") is another member's too"
  else
    echo ok
  fi
}

# The area as a list, the work directory left out: each name with its kind, mode and owner;
# each file with its modification time and sum.
# (What a killed batch left is told by work_left.)
area_names() { (cd "$1" && find . -type d -name '.hawklet-*' -user "$(id -u)" -perm 700 -prune -o -printf '%y %m %u:%g %p\n' | LC_ALL=C sort); }
area_files() {
  (cd "$1" && find . -type d -name '.hawklet-*' -user "$(id -u)" -perm 700 -prune -o -type f -printf '%p\n' | LC_ALL=C sort |
    while IFS= read -r f; do printf '%s %s %s\n' "$(sha256sum < "$f" | cut -c1-64)" "$(stat -c %Y "$f")" "${f#./}"; done)
}
# The verdicts of a JSON run: "PATH<TAB>VERDICT<TAB>TEXT", the path relative to the area.
verdicts() {  # verdicts AREA JSON-FILE
  perl -CS -MJSON::PP -ne '$o = decode_json($_); next unless exists $o->{path};
    $p = $o->{path}; $p =~ s{^\Q'"$1"'\E/}{}; print "$p\t$o->{verdict}\t$o->{text}\n"' "$2" | LC_ALL=C sort
}
verdict_of() { awk -F'\t' -v p="$2" '$1 == p {print $2}' "$1"; }
text_of() { awk -F'\t' -v p="$2" '$1 == p {print $3}' "$1"; }
FAILURE='not-an-archive|damaged|encrypted|read-only|refused-setup|busy|hawklet-error|archiver-failed|entries-taken|failed-before|limit|interrupted'

# --- The table's frame. new_area makes a case's area; expect says what each file of it must
# end as: its verdict (a pattern) and "ad" (junk gone, one ad added) or "same" (byte for byte).
declare -A WANT RESULT KIND
new_area() {  # new_area NAME
  AREA="$SCRATCH/$1"
  mkdir -p "$AREA"
  WANT=()
  RESULT=()
  KIND=()
}
expect() {  # expect TYPE PATH VERDICT-PATTERN [ad|same]
  KIND[$2]=$1
  WANT[$2]=$3
  RESULT[$2]=${4:-$([ "$3" = "done" ] && echo ad || echo same)}
}

# Takes the area's state before a run: names, sums, each archive's members.
take_before() {  # take_before NAME
  local path wanted=()
  BEFORE_NAMES=$(area_names "$AREA")
  BEFORE_FILES=$(area_files "$AREA")
  mkdir -p "$SCRATCH/inv/$1"
  for path in "${!KIND[@]}"; do
    [ "${KIND[$path]}" = - ] || wanted+=("${KIND[$path]}" "$AREA/$path" "$(inventory_file "$1" "$path")")
  done
  inventories "${wanted[@]}"
}
before_inventory() { inventory_file "$@"; }
# The inventories after a run of the archives that are to hold the ad, into NAME.after.
take_after() {  # take_after NAME PATH...
  local name=$1 path wanted=()
  shift
  mkdir -p "$SCRATCH/inv/$name.after"
  for path in "$@"; do wanted+=("${KIND[$path]}" "$AREA/$path" "$(inventory_file "$name.after" "$path")"); done
  inventories "${wanted[@]}"
}

# Runs the batch over the area at -j 8 and checks everything against what was taken before.
run_case() {  # run_case NAME [OPTIONS...]
  local name=$1
  shift
  [ -n "${BEFORE_NAMES:-}" ] || take_before "$name"
  local started=$EPOCHREALTIME
  "$BATCH" --setup "${CASE_ROOT:-$ROOT}" --state "$SCRATCH/states/$name.state" --json -j 8 "$@" \
    -r "$AREA" > "$LOGS/$name.json" 2> "$LOGS/$name.err"
  RUN_SECONDS=$(perl -e "printf '%.1f', $EPOCHREALTIME - $started")
  verify "$name" "$LOGS/$name.json"
  rerun "$name" "$@"
  BEFORE_NAMES=""
}

verify() {  # verify NAME JSON
  local name=$1 path want got wrong="" sum time old now
  verdicts "$AREA" "$2" > "$LOGS/$name.tsv"
  local files reported missing extra
  files=$(printf '%s\n' "${!KIND[@]}" | LC_ALL=C sort)
  reported=$(cut -f1 "$LOGS/$name.tsv")
  missing=$(comm -23 <(echo "$files") <(echo "$reported") | tr '\n' ' ')
  extra=$(comm -13 <(echo "$files") <(echo "$reported"))
  check "$name: one verdict for each file of the area, none for any other" "" \
    "${missing:+no verdict for: $missing}${extra:+$(grep -c . <<< "$extra") verdicts for names outside the area, as: $(head -3 <<< "$extra" | tr '\n' ' ')}"
  local ads=()
  for path in "${!WANT[@]}"; do [ "${RESULT[$path]}" != ad ] || ads+=("$path"); done
  take_after "$name" "${ads[@]}"
  for path in "${!WANT[@]}"; do
    want=${WANT[$path]}
    got=$(verdict_of "$LOGS/$name.tsv" "$path")
    if ! grep -Eqx "$want" <<< "$got"; then
      fail "$name: $path: verdict $want, got [$got] ($(text_of "$LOGS/$name.tsv" "$path"))"
    elif [ "${RESULT[$path]}" = ad ]; then
      check "$name: $path: its members, less the junk, with one ad" ok \
        "$(members_right "$(before_inventory "$name" "$path")" "$(inventory_file "$name.after" "$path")")"
    else
      pass "$name: $path: $got ($(text_of "$LOGS/$name.tsv" "$path"))"
    fi
  done
  check "$name: no name appeared or went, none changed its mode or owner" "$BEFORE_NAMES" "$(area_names "$AREA")"
  while read -r sum time path; do
    now=$(cd "$AREA" && [ -f "$path" ] && echo "$(sha256sum < "$path" | cut -c1-64) $(stat -c %Y "$path")")
    old="$sum $time"
    if [ "${RESULT[$path]:-same}" = ad ]; then
      [ "${now#* }" = "$time" ] && [ "${now%% *}" != "$sum" ] || wrong+="$path(time or content) "
    else
      [ "$now" = "$old" ] || wrong+="$path "
    fi
  done <<< "$BEFORE_FILES"
  check "$name: every other file byte for byte, every time kept" "" "$wrong"
  check "$name: nothing left in the work directory but the setup copies" "" "$(work_left "$AREA")"
  check "$name: the work directory private" "" \
    "$(find "$AREA" -name .hawklet-work -type d ! -perm 700 -printf '%p %m ')"
}

# The same batch again: nothing is done twice, nothing changes.
rerun() {  # rerun NAME [OPTIONS...]
  local name=$1 path got want wrong=""
  shift
  local files
  files=$(area_files "$AREA")
  "$BATCH" --setup "${CASE_ROOT:-$ROOT}" --state "$SCRATCH/states/$name.state" --json -j 8 "$@" \
    -r "$AREA" > "$LOGS/$name.again.json" 2> "$LOGS/$name.again.err"
  verdicts "$AREA" "$LOGS/$name.again.json" > "$LOGS/$name.again.tsv"
  for path in "${!WANT[@]}"; do
    got=$(verdict_of "$LOGS/$name.again.tsv" "$path")
    case $(verdict_of "$LOGS/$name.tsv" "$path") in
      done | already-done | unchanged) want=unchanged ;;
      passed-over) want=passed-over ;;
      not-an-archive) want='not-an-archive|failed-before' ;;
      # Looked at anew each time, as nothing is run for it: a chmod changes no modification
      # time, and a record would keep it refused after the operator allowed it.
      read-only) want=read-only ;;
      *) want=failed-before ;;
    esac
    grep -Eqx "$want" <<< "$got" || wrong+="$path: $got ($(text_of "$LOGS/$name.again.tsv" "$path")); "
  done
  check "$name: rerun: each verdict unchanged or failed-before" "" "$wrong"
  check "$name: rerun: every file byte for byte" "$files" "$(area_files "$AREA")"
  check "$name: rerun: nothing left in the work directory but the setup copies" "" "$(work_left "$AREA")"
}

KEEP() { echo "KEEP.TXT=kept by $1"; }  # a member whose content tells its archive apart

# --- 1. Many arj archives in one directory at once: arj's temporary file is per directory.
new_area arj20
for i in $(seq -w 1 20); do
  make_archive arj "$AREA/A$i.ARJ" "$(KEEP "A$i")" "JUNK.TXT=junk $i" "SPAM.NFO=spam" "README.1ST=read $i"
  expect arj "A$i.ARJ" "done"
done
run_case arj20

# --- 2. lha pairs sharing a stem share lha's backup name; an operator's .bak beside one.
new_area lha-stems
for stem in G GAME; do
  make_archive lha "$AREA/$stem.LZH" "$(KEEP "$stem.LZH")" "JUNK.TXT=junk"
  expect lha "$stem.LZH" "done"
done
make_archive lha "$AREA/G.LHA" "$(KEEP G.LHA)" "SPAM.NFO=spam"
expect lha G.LHA "done"
printf "the operator's own notes\n" > "$AREA/GAME.bak"
expect - GAME.bak passed-over
run_case lha-stems

# --- 3. No extension beside a namesake with one: zip and arj add the extension themselves.
new_area no-extension
make_archive zip "$AREA/GAME" "$(KEEP GAME)" "JUNK.TXT=junk"
make_archive zip "$AREA/GAME.zip" "$(KEEP GAME.zip)" "JUNK.TXT=junk"
make_archive arj "$AREA/ARJGAME" "$(KEEP ARJGAME)" "SPAM.NFO=spam"
make_archive arj "$AREA/ARJGAME.arj" "$(KEEP ARJGAME.arj)" "SPAM.NFO=spam"
make_archive 7z "$AREA/TOOL" "$(KEEP TOOL)" "JUNK.TXT=junk"
make_archive 7z "$AREA/TOOL.7z" "$(KEEP TOOL.7z)" "JUNK.TXT=junk"
expect zip GAME "done"
expect zip GAME.zip "done"
expect arj ARJGAME "done"
expect arj ARJGAME.arj "done"
expect 7z TOOL "done"
expect 7z TOOL.7z "done"
run_case no-extension

# --- 4. arj expands wildcards in an archive's name: *.ARJ beside a read-only archive.
new_area arj-wildcard
make_archive arj "$AREA/*.ARJ" "$(KEEP star)" "JUNK.TXT=junk"
make_archive arj "$AREA/RO.ARJ" "$(KEEP RO)" "JUNK.TXT=junk"
make_archive arj "$AREA/X.ARJ" "$(KEEP X)" "JUNK.TXT=junk"
chmod 444 "$AREA/RO.ARJ"
expect arj '*.ARJ' "done"
expect arj RO.ARJ read-only
expect arj X.ARJ "done"
run_case arj-wildcard

# --- 5. Junk in sub-folders and in lower case, in each type that keeps folders.
new_area junk-anywhere
for type in zip 7z lha; do
  make_archive $type "$AREA/DEEP.$type" "$(KEEP "DEEP.$type")" "DOCS/JUNK.TXT=junk" "DOCS/READ.ME=read me" \
    "docs/junk.txt=junk" "docs/guide.txt=a guide" "Spam.Nfo=spam" "A/B/C/sPaM.nFo=spam"
  expect $type "DEEP.$type" "done"
done
run_case junk-anywhere

# --- 6. A folder named like junk is no junk: 7zz d JUNK.TXT takes the folder whole.
new_area junk-folder
make_archive 7z "$AREA/FOLDER.7Z" "$(KEEP FOLDER)" "JUNK.TXT/PART1.TXT=part one" "JUNK.TXT/PART2.TXT=part two" \
  "SPAM.NFO=spam"
expect 7z FOLDER.7Z "done"
run_case junk-folder

# --- 7. An uploader's members named like ad entries, other content: kept; the ad goes elsewhere.
new_area uploader-entry
make_archive zip "$AREA/OWN.ZIP" "$(KEEP OWN)" "NEST.TXT=the uploader's nest" "hawknest.nfo=the uploader's info" \
  "SPAM.NFO=spam"
make_archive arj "$AREA/OWN.ARJ" "$(KEEP OWN.ARJ)" "NEST.TXT=the uploader's nest" "JUNK.TXT=junk"
expect zip OWN.ZIP "done"
expect arj OWN.ARJ "done"
run_case uploader-entry

# --- 8. Disk full: the area on a small tmpfs, an archive too big for the space left.
new_area disk-full
# Each archive needs 4 MB more for its result, and 2 MB are free: both fail, however they run.
if mount -t tmpfs -o size=10M,mode=755 hawklet-test "$AREA" 2> "$LOGS/mount.err"; then
  MOUNTED=$AREA
  make_archive zip "$AREA/FULL.ZIP" "BIG.BIN@random:4M" "$(KEEP FULL)" "JUNK.TXT=junk"
  make_archive lha "$AREA/FULL.LZH" "BIG.BIN@random:4M" "$(KEEP FULL.LZH)" "JUNK.TXT=junk"
  expect zip FULL.ZIP "$FAILURE"
  expect lha FULL.LZH "$FAILURE"
  used_before=$(df --output=used "$AREA" | tail -1)
  run_case disk-full
  check "disk-full: no space kept by leftovers" "yes" \
    "$(used=$(df --output=used "$AREA" | tail -1); [ "$used" -le $((used_before + 64)) ] && echo yes || echo "no: $used_before KB then $used KB")"
  umount "$AREA" && MOUNTED=""
else
  skip "disk-full: no tmpfs could be mounted ($(head -1 "$LOGS/mount.err"))"
fi

# --- 9. The archiver killed mid-write (as the kernel's OOM killer would): zip's delete gets
# SIGKILL once its new file (a temporary zi*, or the file its delete writes) is being written.
KILLER="$SCRATCH/kill-mid-write.sh"
cat > "$KILLER" << 'EOF'
#!/bin/bash
zip -q -d "$@" &
zip=$!
while kill -0 $zip 2> /dev/null; do
  for f in zi* b.zip; do
    [ -s "$f" ] && { kill -KILL $zip; wait $zip; exit; }
  done
done
echo "zip ended before it could be killed" >&2
exit 1
EOF
chmod +x "$KILLER"
new_area killed-archiver
make_archive zip "$AREA/BIG.ZIP" "BIG.BIN@random:100M" "$(KEEP BIG)" "JUNK.TXT=junk"
expect zip BIG.ZIP archiver-failed
CASE_ROOT=$(custom_root killer-setup zip "zip -q" "$KILLER")
run_case killed-archiver
CASE_ROOT=""
# The killer ends as the zip it killed did (128 + 9); one that found nothing to kill ends 1.
check "killed-archiver: the verdict tells the delete command killed" yes \
  "$(if grep -q 'kill-mid-write.sh ended with status 137' "$LOGS/killed-archiver.tsv"; then echo yes
    else cut -f2- "$LOGS/killed-archiver.tsv"; fi)"

# --- 10. The batch itself killed with SIGKILL mid-run, then run again.
new_area killed-batch
for i in $(seq -w 1 60); do
  make_archive zip "$AREA/K$i.ZIP" "$(KEEP "K$i")" "JUNK.TXT=junk" "DOCS/SPAM.NFO=spam"
  expect zip "K$i.ZIP" 'done|already-done|unchanged' ad
done
take_before killed-batch
CASE_ROOT=$(custom_root slow-setup zip 'sleep 0.3; zip -q' 'zip -q -d')
"$BATCH" --setup "$CASE_ROOT" --state "$SCRATCH/states/killed-batch.state" --json -j 8 -r "$AREA" \
  > "$LOGS/killed-batch.first.json" 2>&1 &
batch=$!
for i in $(seq 1 200); do
  [ "$(grep -Ec '"verdict": ?"done"' "$LOGS/killed-batch.first.json")" -ge 12 ] && break
  sleep 0.05
done
kill -KILL $batch
wait $batch 2> /dev/null
# What the killed batch had started runs on for a moment: wait until none works in the area.
for i in $(seq 1 100); do
  busy=$(find /proc/[0-9]*/cwd -maxdepth 0 -lname "$AREA*" 2> /dev/null | grep -c .)
  [ "$busy" = 0 ] && break
  sleep 0.1
done
check "killed-batch: nothing of it still runs in the area" 0 "$busy"
check "killed-batch: killed mid-run" yes \
  "$(n=$(grep -Ec '"verdict": ?"done"' "$LOGS/killed-batch.first.json"); [ "$n" -ge 1 ] && [ "$n" -lt 60 ] && echo yes || echo "no: $n done")"
check "killed-batch: after the kill, no stray name outside the work directory" "$BEFORE_NAMES" "$(area_names "$AREA")"
wrong=""
changed=()
for i in $(seq -w 1 60); do
  before=$(grep " K$i.ZIP\$" <<< "$BEFORE_FILES" | cut -c1-64)
  [ "$(sha256sum < "$AREA/K$i.ZIP" | cut -c1-64)" = "$before" ] || changed+=("K$i.ZIP")
done
take_after killed-batch.kill "${changed[@]}"
for path in "${changed[@]}"; do
  [ "$(members_right "$(before_inventory killed-batch "$path")" "$(inventory_file killed-batch.kill.after "$path")")" = ok ] ||
    wrong+="$path "
done
check "killed-batch: after the kill, each archive as it was or rightly done" "" "$wrong"
check "killed-batch: the killed run left something to clean" yes \
  "$([ -n "$(work_left "$AREA")" ] && echo yes || echo "no (nothing left: the cleaning is not shown)")"
run_case killed-batch
CASE_ROOT=""

# --- 11. The memory limit: deleting from a solid 7z of 48 MB that packs to a few KB needs far
# more than 32 MB in 7zz. Under the limit it is left as it was; with room it is done.
# A sanitizer build sets no memory limit (the sanitizers' shadow memory would pass any).
if grep -q '^HAWKLET_SANITIZE:BOOL=ON' "${HAWKLET_BUILD:-/nonexistent}/CMakeCache.txt" 2> /dev/null; then
  echo "note: the memory case is not run in a sanitizer build"
else
  new_area memory
  make_archive 7z "$AREA/BOMB.7Z" "ZEROS.BIN@zeros:48M" "$(KEEP BOMB)" "JUNK.TXT=junk"
  expect 7z BOMB.7Z 'limit|archiver-failed'
  run_case memory --memory 32M
  expect 7z BOMB.7Z "done"
  run_case memory-room --memory 2G
fi

# --- 12. The time limit: a delete command that never ends is stopped, its group with it.
FOREVER="$SCRATCH/wait-forever-$$.sh"
printf '#!/bin/sh\nwhile :; do sleep 0.2; done\n' > "$FOREVER"
chmod +x "$FOREVER"
new_area timeout
make_archive zip "$AREA/SLOW.ZIP" "$(KEEP SLOW)" "JUNK.TXT=junk"
expect zip SLOW.ZIP limit
CASE_ROOT=$(custom_root forever-setup zip "zip -q" "$FOREVER")
run_case timeout --timeout 2
CASE_ROOT=""
check "timeout: the limit met within a few seconds" yes \
  "$(perl -e "print $RUN_SECONDS < 6 ? 'yes' : 'no: $RUN_SECONDS s'")"
check "timeout: no process of the command left" "" "$(pgrep -f "wait-forever-$$" | tr '\n' ' ')"
# The same for an add command: hawklet, asked to end at the limit, ends it; the archive is
# left as it was and recorded as failed, so a later run does not wait for it again.
new_area timeout-add
make_archive zip "$AREA/SLOWADD.ZIP" "$(KEEP SLOWADD)" "JUNK.TXT=junk"
expect zip SLOWADD.ZIP limit
CASE_ROOT=$(custom_root forever-add-setup zip "$FOREVER" "zip -q -d")
run_case timeout-add --timeout 2
CASE_ROOT=""
check "timeout-add: the verdict names the limit" yes \
  "$(if grep -q 'past the time limit of 2 s' "$LOGS/timeout-add.tsv"; then echo yes; else cut -f3- "$LOGS/timeout-add.tsv"; fi)"
check "timeout-add: no process of the command left" "" "$(pgrep -f "wait-forever-$$" | tr '\n' ' ')"

check "no archiver's file left in TMPDIR" "" "$(ls -A "$TMPDIR")"

finish
