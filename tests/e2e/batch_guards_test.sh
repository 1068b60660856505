#!/bin/bash
# hawklet-batch's guards, each met by a real upload: one with no junk gets the ad and nothing
# else; a zip cut in its last member is refused; a failure is tried again once its setup is
# mended; an add command that ends non-zero fails the archive however right its result looks;
# a newer upload that comes while the batch works, up to the moment of the put-back, is kept.
#   batch_guards_test.sh HAWKLET IMAGE BATCH
HAWKLET=$1
IMAGE=$2
BATCH=$3
. "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in zip unzip python3 perl cc; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed, no case can run"; exit 77; }
done
if [ ! -x "$HAWKLET" ] || [ ! -x "$BATCH" ]; then echo "FAIL: no hawklet or hawklet-batch to test"; exit 1; fi
export TMPDIR="$SCRATCH/tmp"  # the archivers' temporary files: none may be left
mkdir -p "$TMPDIR"
ROOT="$SCRATCH/setup"
"$BATCH" --init "$ROOT" > "$SCRATCH/init.log" 2>&1 || { cat "$SCRATCH/init.log"; fail "--init"; finish; }
for type in zip 7z arj lha arc; do printf 'The ad of the guard tests.\r\n' > "$ROOT/$type/ADVERT.TXT"; done
# The ad as the inventory shows a member: SIZE<TAB>CRC-32.
AD=$(python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print(f"{len(d)}\t{zlib.crc32(d):08x}")' \
  "$ROOT/zip/ADVERT.TXT")
ADS='NEST.TXT|HAWKNEST.NFO|VISIT.US'

# An archive's members as its own archiver unpacks them: PATH<TAB>SIZE<TAB>CRC-32, sorted.
inventory() { python3 "$HERE/inventory.py" "$1" "$2" | LC_ALL=C sort; }  # inventory TYPE ARCHIVE

# An archive of TYPE at PATH made by its own archiver; each member "NAME=TEXT" (a line) or
# "NAME@SIZE" (random bytes).
make_archive() {  # make_archive TYPE PATH MEMBER...
  local type=$1 path=$2 dir member name
  shift 2
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  for member in "$@"; do
    name=${member%%[=@]*}
    mkdir -p "$dir/in/$(dirname "$name")"
    case $member in
      *=*) printf '%s\r\n' "${member#*=}" > "$dir/in/$name" ;;
      *@*) head -c "${member#*@}" /dev/urandom > "$dir/in/$name" ;;
    esac
  done
  (cd "$dir/in" && mapfile -t top < <(ls -A) && case $type in
    zip) zip -q -r -X ../out.zip "${top[@]}" && mv ../out.zip ../out ;;
    7z) 7zz a -bso0 -bsp0 ../out.7z "${top[@]}" && mv ../out.7z ../out ;;
    arj) arj a -y ../out.arj "${top[@]}" > /dev/null && mv ../out.arj ../out ;;
    lha) lha aq ../out.lzh "${top[@]}" && mv ../out.lzh ../out ;;
    arc) arc a ../out.arc "${top[@]}" > /dev/null && mv ../out.arc ../out ;;
  esac) || fail "fixture: $type archive $path"
  mv "$dir/out" "$path"
  rm -rf "$dir"
}

# A setup root of zip/ alone, its HAWKLET.CFG as given.
zip_root() {  # zip_root DIR ADD-COMMAND DELETE-COMMAND
  rm -rf "$1"
  mkdir -p "$1"
  cp -r "$ROOT/zip" "$ROOT/HAWKLET.LST" "$ROOT/HAWKLET.DEL" "$1/"
  printf '%s\r\n%s\r\nADVERT.TXT\r\n' "$2" "$3" > "$1/zip/HAWKLET.CFG"
}

# Runs the batch on the PATHs with --json; its exit status in STATUS, its lines in $SCRATCH/run.json.
run_batch() {  # run_batch SETUP STATE PATH... (the environment of the batch from BATCH_ENV)
  local setup=$1 state=$2
  shift 2
  env "${BATCH_ENV[@]}" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    "$BATCH" --setup "$setup" --state "$state" --json "$@" > "$SCRATCH/run.json" 2> "$SCRATCH/run.err"
  STATUS=$?
}
BATCH_ENV=()
# "VERDICT: DETAIL" of the archive at PATH in the last run.
verdict_of() {
  perl -CS -MJSON::PP -e '$path = shift; while (<>) { $o = decode_json($_);
    print "$o->{verdict}: $o->{detail}" if ($o->{path} // "") eq $path }' "$1" "$SCRATCH/run.json"
}
same() { cmp -s "$1" "$2" && echo same || echo changed; }

# --- No junk, only the ad: the commonest upload. Each archiver's own listing after the run is
# the one before, with exactly one member more: an ad entry holding the master ad.
AREA="$SCRATCH/clean"
mkdir -p "$AREA"
declare -A TYPE_OF
# type^name^members
while IFS='^' read -r type name members; do
  command -v "$( [ "$type" = 7z ] && echo 7zz || echo "$type")" > /dev/null ||
    { skip "no junk: $type is not installed"; continue; }
  read -ra list <<< "$members"
  make_archive "$type" "$AREA/$name" "${list[@]}"
  inventory "$type" "$AREA/$name" > "$SCRATCH/$name.before"
  TYPE_OF[$name]=$type
done <<'TABLE'
zip^CLEAN.ZIP^KEEP.TXT=kept DOCS/GUIDE.TXT=a guide DATA.BIN@20000
7z^CLEAN.7Z^KEEP.TXT=kept DOCS/GUIDE.TXT=a guide DATA.BIN@20000
arj^CLEAN.ARJ^KEEP.TXT=kept README.1ST=read me DATA.BIN@20000
lha^CLEAN.LZH^KEEP.TXT=kept DOCS/GUIDE.TXT=a guide DATA.BIN@20000
arc^CLEAN.ARC^KEEP.TXT=kept README.1ST=read me DATA.BIN@20000
TABLE
run_batch "$ROOT" "$SCRATCH/clean.state" -j 5 -r "$AREA"
check "no junk: exit status 0" 0 "$STATUS"
for name in "${!TYPE_OF[@]}"; do
  after=$(inventory "${TYPE_OF[$name]}" "$AREA/$name")
  check "no junk: $name: done" "done: " "$(verdict_of "$AREA/$name")"
  check "no junk: $name: every member as it was" "" "$(comm -23 "$SCRATCH/$name.before" <(echo "$after"))"
  added=$(comm -13 "$SCRATCH/$name.before" <(echo "$after"))
  check "no junk: $name: one member more, an ad entry holding the ad" yes \
    "$(grep -Eqx "($ADS)"$'\t'"$AD" <<< "$added" && [ "$(grep -c . <<< "$added")" = 1 ] && echo yes ||
      echo "added: $(tr '\n' ' ' <<< "$added")")"
done
check "no junk: nothing left in the work directory" "" "$(work_left "$AREA")"

# --- A zip pieced together from parts, 4,096 bytes gone from its last member's data: its
# central directory is whole (its offset mended), so only the member's packed size tells.
CUT="$SCRATCH/cut"
mkdir -p "$CUT"
make_archive zip "$CUT/whole" "README.TXT=read me" "JUNK.TXT=junk" "TAIL.BIN@200000"
python3 - "$CUT/whole" "$CUT/PIECED.ZIP" << 'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
end = data.rfind(b"PK\x05\x06")
directory = struct.unpack_from("<I", data, end + 16)[0]
last = data.rfind(b"PK\x03\x04", 0, directory)
assert data[last + 30:last + 38] == b"TAIL.BIN", "TAIL.BIN is not the last member"
cut = directory - 8192  # inside TAIL.BIN's data, well past its header
del data[cut:cut + 4096]
struct.pack_into("<I", data, end + 16 - 4096, directory - 4096)
open(sys.argv[2], "wb").write(data)
EOF
rm "$CUT/whole"
cp "$CUT/PIECED.ZIP" "$SCRATCH/pieced.saved"
run_batch "$ROOT" "$SCRATCH/cut.state" "$CUT/PIECED.ZIP"
check "cut in the last member: a failure, exit status 1" 1 "$STATUS"
check "cut in the last member: refused" yes \
  "$(if verdict_of "$CUT/PIECED.ZIP" | grep -Eq '^(damaged|not-an-archive): '; then echo yes; else verdict_of "$CUT/PIECED.ZIP"; fi)"
check "cut in the last member: byte for byte" same "$(same "$SCRATCH/pieced.saved" "$CUT/PIECED.ZIP")"
check "cut in the last member: nothing left beside it" "PIECED.ZIP" "$(ls "$CUT")"

# --- A failure, the setup mended: the next run tries it again; an unmended rerun does not.
MEND="$SCRATCH/mend"
mkdir -p "$MEND"
make_archive zip "$MEND/MEND.ZIP" "KEEP.TXT=kept" "JUNK.TXT=junk"
cp "$MEND/MEND.ZIP" "$SCRATCH/mend.saved"
zip_root "$SCRATCH/mend-root" "zip -q" "false"
run_batch "$SCRATCH/mend-root" "$SCRATCH/mend.state" "$MEND/MEND.ZIP"
check "setup mended: the delete fails" "archiver-failed: false ended with status 1" \
  "$(verdict_of "$MEND/MEND.ZIP")"
run_batch "$SCRATCH/mend-root" "$SCRATCH/mend.state" "$MEND/MEND.ZIP"
check "setup mended: not mended yet, not tried again" \
  "failed-before: retried when it or its setup changes" "$(verdict_of "$MEND/MEND.ZIP")"
check "setup mended: the archive byte for byte meanwhile" same "$(same "$SCRATCH/mend.saved" "$MEND/MEND.ZIP")"
zip_root "$SCRATCH/mend-root" "zip -q" "zip -q -d"
run_batch "$SCRATCH/mend-root" "$SCRATCH/mend.state" "$MEND/MEND.ZIP"
check "setup mended: tried again and done" "0 done: " "$STATUS $(verdict_of "$MEND/MEND.ZIP")"
check "setup mended: the junk gone, one ad" yes \
  "$(names=$(unzip -Z1 "$MEND/MEND.ZIP" | LC_ALL=C sort | tr '\n' ' ')
     grep -Eqx "KEEP.TXT ($ADS) |($ADS) KEEP.TXT " <<< "$names" && echo yes || echo "holds: $names")"

# --- The add command ends non-zero, its result looking right (the ad added): a failure that
# says so, and the archive as it came.
FAILING="$SCRATCH/zip-then-3"
printf '#!/bin/sh\nzip -q "$@"\nexit 3\n' > "$FAILING"
chmod +x "$FAILING"
STATUSED="$SCRATCH/status"
mkdir -p "$STATUSED"
make_archive zip "$STATUSED/THREE.ZIP" "KEEP.TXT=kept" "JUNK.TXT=junk"
cp "$STATUSED/THREE.ZIP" "$SCRATCH/three.saved"
zip_root "$SCRATCH/three-root" "$FAILING" "zip -q -d"
run_batch "$SCRATCH/three-root" "$SCRATCH/three.state" "$STATUSED/THREE.ZIP"
check "add ends with status 3: a failure that names the status" \
  "1 archiver-failed: $FAILING ended with status 3" "$STATUS $(verdict_of "$STATUSED/THREE.ZIP")"
check "add ends with status 3: byte for byte" same "$(same "$SCRATCH/three.saved" "$STATUSED/THREE.ZIP")"
check "add ends with status 3: nothing left in the work directory" "" "$(work_left "$STATUSED")"

# --- A newer upload under the archive's name while the batch works on it: the batch leaves
# it as it came and says so. The two moments the put-back must meet: during the delete (where
# the file system has no exchange, only the look before the put-back sees it) and just before
# the exchange (only the look after it sees that one). The delete command brings the first;
# a shim (put_back_race.c) brings the second, or takes the exchange away.
cc -shared -fPIC -O2 -o "$SCRATCH/put_back_race.so" "$HERE/put_back_race.c" -ldl ||
  fail "cannot build the shim of the put-back's race"
UPLOAD_ANEW="$SCRATCH/upload-anew"
# The delete, after the newer upload was put under the archive's name.
cat > "$UPLOAD_ANEW" << 'EOF'
#!/bin/sh
[ -z "$UPLOAD_NEWER" ] || mv "$UPLOAD_NEWER" "$UPLOAD_AT"
exec zip -q -d "$@"
EOF
chmod +x "$UPLOAD_ANEW"
zip_root "$SCRATCH/anew-root" "zip -q" "$UPLOAD_ANEW"
RACE="$SCRATCH/race"
mkdir -p "$RACE"
# case^shim's race^when the newer upload comes (delete or exchange)^what the shim marks (-: any)
while IFS='^' read -r name race when mark; do
  rm -rf "${RACE:?}"/* "$RACE"/.hawklet-work
  make_archive zip "$RACE/UP.ZIP" "KEEP.TXT=first upload" "JUNK.TXT=junk"
  make_archive zip "$SCRATCH/newer" "KEEP.TXT=the newer upload" "JUNK.TXT=junk" "MORE.TXT=more"
  cp "$SCRATCH/newer" "$SCRATCH/newer.saved"
  rm -f "$SCRATCH/race.mark"
  BATCH_ENV=(UPLOAD_AT="$RACE/UP.ZIP" HAWKLET_RACE_MARK="$SCRATCH/race.mark")
  [ "$when" = delete ] && BATCH_ENV+=(UPLOAD_NEWER="$SCRATCH/newer")
  [ "$when" = exchange ] && BATCH_ENV+=(HAWKLET_RACE_NEWER="$SCRATCH/newer")
  [ -n "$race" ] && BATCH_ENV+=(HAWKLET_RACE="$race" LD_PRELOAD="$SCRATCH/put_back_race.so")
  run_batch "$SCRATCH/anew-root" "$SCRATCH/race-$name.state" "$RACE/UP.ZIP"
  BATCH_ENV=()
  [ "$mark" = - ] ||
    check "$name: what the shim did" "$mark" "$(sort -u "$SCRATCH/race.mark" 2> /dev/null | paste -sd ' ')"
  check "$name: nothing left beside it, nor in the work directory" "UP.ZIP " \
    "$(names "$RACE" ! -name '.*' | tr '\n' ' ')$(work_left "$RACE")"
  if [ -z "$when" ]; then  # no newer upload: the shim's way round is the batch's too
    check "$name: done, the junk gone" "done: |KEEP.TXT" \
      "$(verdict_of "$RACE/UP.ZIP")|$(unzip -Z1 "$RACE/UP.ZIP" | grep -Evx "$ADS")"
    continue
  fi
  check "$name: busy, it changed during the run" "busy: it changed during the run; left as it is" \
    "$(verdict_of "$RACE/UP.ZIP")"
  check "$name: the newer upload kept byte for byte" same "$(same "$SCRATCH/newer.saved" "$RACE/UP.ZIP")"
done <<'TABLE'
no-exchange-and-no-newer-upload^no-exchange^^no-exchange
during-the-delete^^delete^
during-the-delete-with-no-exchange^no-exchange^delete^-
at-the-exchange^exchange^exchange^exchange
TABLE

check "no archiver's file left in TMPDIR" "" "$(ls -A "$TMPDIR")"
finish
