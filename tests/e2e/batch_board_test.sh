#!/bin/bash
# The board's comment and FILE_ID.DIZ lines end to end with the real archivers: zip and arj with
# and without an uploader's comment under each of the three choices; a zip, a 7z, an arj and an
# lha with FILE_ID.DIZ (in lower case too, one already ending with our lines, one at 10 lines);
# one without it, with and without the setting. Each archive's whole member list (unpacked by
# its archiver) and its comment (as unzip -z and arj l show it) are compared before and after; a
# rerun changes nothing; a changed text goes in only with --force and replaces the old one; a
# failing comment command leaves the original byte for byte.
#   batch_board_test.sh HAWKLET IMAGE BATCH
# shellcheck disable=SC2034  # every script takes hawklet first; this one runs only the batch
HAWKLET=$1
IMAGE=$2
BATCH=$3
. "$(dirname "$0")/lib.sh"

for tool in zip unzip 7zz arj lha python3; do
  command -v "$tool" > /dev/null || { skip "no $tool"; finish; }
done
export TMPDIR="$SCRATCH/tmp" LC_ALL=C.UTF-8
mkdir -p "$TMPDIR"
cd "$SCRATCH" || exit 1
OURS_CMT=$'Downloaded from the Nest BBS\r\n+1 555 0100\r\n'
OURS_DIZ=$'-=[ Nest BBS ]=-\r\n'

# make_root DIR CHOICE ADD_DIZ: a setup root by --init with the board's texts and settings.
make_root() {
  "$BATCH" --init "$1" > "$SCRATCH/init.log" 2>&1 || { cat "$SCRATCH/init.log"; fail "--init $1"; }
  printf 'The ad.\r\n' > "$1/ADVERT.TXT"
  printf '%s' "$OURS_CMT" > "$1/HAWKLET.CMT"
  printf '%s' "$OURS_DIZ" > "$1/HAWKLET.DIZ"
  printf 'uploader comment = %s\r\nadd diz = %s\r\n' "$2" "$3" > "$1/HAWKLET.BRD"
}

# make TYPE PATH COMMENT [DIZ-NAME DIZ-TEXT]: GAME.EXE, and FILE_ID.DIZ when named; the
# uploader's comment set by the archiver itself when COMMENT is not empty.
make() {
  local dir
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  head -c 5000 /dev/urandom > "$dir/GAME.EXE"
  local files=(GAME.EXE)
  if [ -n "${4:-}" ]; then printf '%s' "$5" > "$dir/$4"; files+=("$4"); fi
  case $1 in
    zip) (cd "$dir" && zip -q a.zip "${files[@]}") ;;
    7z) (cd "$dir" && 7zz a -bso0 -bsp0 a.7z "${files[@]}") ;;
    arj) (cd "$dir" && arj a -y a.arj "${files[@]}" > /dev/null) ;;
    lha) (cd "$dir" && lha aq a.lzh "${files[@]}") ;;
  esac
  local made=("$dir"/a.*)
  if [ -n "$3" ]; then
    printf '%s' "$3" > "$dir/cmt"
    case $1 in
      # zip -z reads lines and joins them by CR LF itself.
      zip) printf '%s\n' "${3//$'\r\n'/$'\n'}" | zip -q -z "${made[0]}" ;;
      arj) arj c "${made[0]}" -y "-z$dir/cmt" > /dev/null ;;
    esac
  fi
  mv "${made[0]}" "$2"
  rm -rf "$dir"
}

# tree TYPE PATH: every member as the archiver unpacks it, a line each: name and digest.
tree() {
  local dir
  dir=$(mktemp -d "$SCRATCH/un.XXXXXX")
  case $1 in
    zip) unzip -q "$2" -d "$dir" ;;
    7z) 7zz x -bso0 -bsp0 "-o$dir" "$2" ;;
    arj) arj x "$2" -y "-ht$dir" > /dev/null ;;
    lha) lha xqw="$dir" "$2" ;;
  esac
  (cd "$dir" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
  rm -rf "$dir"
}

# diz TYPE PATH NAME: FILE_ID.DIZ's bytes as the archiver unpacks it, escaped for a check.
diz() {
  local dir
  dir=$(mktemp -d "$SCRATCH/dz.XXXXXX")
  case $1 in
    zip) unzip -q "$2" "$3" -d "$dir" ;;
    7z) 7zz e -bso0 -bsp0 "-o$dir" "$2" "$3" ;;
    arj) arj e "$2" "$3" -y "-ht$dir" > /dev/null ;;
    lha) lha eqw="$dir" "$2" "$3" ;;
  esac
  od -An -c "$dir/$3" | tr -s ' \n' ' '
  rm -rf "$dir"
}

# shown TYPE PATH: the comment as the archiver itself shows it.
shown() {
  case $1 in
    zip) unzip -z "$2" | tail -n +2 | od -An -c | tr -s ' \n' ' ' ;;
    # arj shows it as it is after its dates line, its listing's heading straight after.
    arj) arj l "$2" | python3 -c 'import sys
text = sys.stdin.buffer.read()
start = text.index(b"\n", text.index(b"Archive created:")) + 1
sys.stdout.buffer.write(text[start:text.index(b"Filename ", start)])' | od -An -c |
      tr -s ' \n' ' ' ;;
  esac
}

# the JSON line of a path: FIELD's value
field() {  # field JSON-FILE PATH FIELD
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    if o.get("path") == sys.argv[2]:
        v = o.get(sys.argv[3], "")
        print(" ".join(v) if isinstance(v, list) else v)
PY
}

ad_added() {  # ad_added BEFORE-TREE AFTER-TREE: the lines after less the lines before
  comm -13 <(printf '%s\n' "$1" | sed 's/^[0-9a-f]*  //' | sort) \
    <(printf '%s\n' "$2" | sed 's/^[0-9a-f]*  //' | sort) | tr '\n' ' '
}

# --- The comment: zip and arj, with and without an uploader's comment, under each choice.
THEIRS=$'Uploaded by Zed\r\nenjoy'
for choice in above replace leave; do
  ROOT="$SCRATCH/root-$choice"
  make_root "$ROOT" "$choice" no
  A="$SCRATCH/cmt-$choice"
  mkdir -p "$A"
  for type in zip arj; do
    ext=$type
    make "$type" "$A/PLAIN.$ext" ""
    make "$type" "$A/THEIRS.$ext" "$THEIRS"
  done
  declare -A before_tree=() before_shown=()
  for f in "$A"/*; do
    type=${f##*.}
    before_tree[$f]=$(tree "$type" "$f")
    before_shown[$f]=$(shown "$type" "$f")
  done
  "$BATCH" --setup "$ROOT" --state "$SCRATCH/$choice.state" --json -r "$A" > "$choice.json" 2>&1
  check "$choice: the batch's status" "0" "$?"
  for f in "$A"/*; do
    type=${f##*.} name=${f##*/}
    after=$(tree "$type" "$f")
    check "$choice $name: the members are the old ones and the ad" "./NEST.TXT " \
      "$(ad_added "${before_tree[$f]}" "$after" | sed 's/HAWKNEST.NFO/NEST.TXT/; s/VISIT.US/NEST.TXT/')"
    check "$choice $name: no member changed" "" \
      "$(comm -23 <(printf '%s\n' "${before_tree[$f]}" | sort) <(printf '%s\n' "$after" | sort))"
    # zip's lines joined by CR LF, arj's each ended by a line feed; an uploader's from DOS
    # as arj keeps it.
    ours=${OURS_CMT%$'\r\n'} theirs=$THEIRS
    if [ "$type" = arj ]; then ours=${OURS_CMT//$'\r\n'/$'\n'}; fi
    case "$choice:${name%%.*}" in
      *:PLAIN | replace:THEIRS) want=$ours word=set ;;
      above:THEIRS)
        if [ "$type" = zip ]; then want="$ours"$'\r\n'"$theirs"; else want="$ours$theirs"; fi
        word=set-above ;;
      leave:THEIRS) want=$theirs word=left ;;
    esac
    # unzip shows CR LF as a line feed and ends the last line; arj shows the bytes.
    if [ "$type" = zip ]; then
      expected=$(printf '%s\n' "${want//$'\r'/}" | od -An -c | tr -s ' \n' ' ')
    else
      expected=$(printf '%s' "$want" | od -An -c | tr -s ' \n' ' ')
    fi
    if [ "$word" = left ]; then expected=${before_shown[$f]}; fi
    check "$choice $name: the comment $type shows" "$expected" "$(shown "$type" "$f")"
    check "$choice $name: the JSON's comment" "$word" "$(field "$choice.json" "$f" comment)"
  done
  # A rerun changes nothing.
  cp -a "$A" "$SCRATCH/cmt-$choice.copy"
  "$BATCH" --setup "$ROOT" --state "$SCRATCH/$choice.state" -r "$A" > /dev/null 2>&1
  check "$choice: a rerun changes nothing" "" "$(diff -r -x .hawklet-work "$A" "$SCRATCH/cmt-$choice.copy" 2>&1)"
  "$BATCH" --setup "$ROOT" --state "$SCRATCH/$choice-forced.state" --force -r "$A" > /dev/null 2>&1
  check "$choice: a forced rerun changes nothing" "" \
    "$(diff -r -x .hawklet-work "$A" "$SCRATCH/cmt-$choice.copy" 2>&1)"
done

# --- FILE_ID.DIZ: zip, 7z, arj and lha; in either case; already ending with ours; 10 lines.
ROOT="$SCRATCH/root-diz"
make_root "$ROOT" above no
rm "$ROOT/HAWKLET.CMT"
A="$SCRATCH/diz"
mkdir -p "$A"
TEN=""
for i in 0 1 2 3 4 5 6 7 8 9; do TEN+="line $i"$'\r\n'; done
declare -A diz_name=() diz_text=()
for type in zip 7z arj lha; do
  ext=$type; [ "$type" = lha ] && ext=lzh
  for case in upper lower ours ten none; do
    f="$A/${case^^}.$ext"
    case $case in
      upper) diz_name[$f]=FILE_ID.DIZ diz_text[$f]=$'GAME v1.0\r\nof skill\r\n' ;;
      lower) diz_name[$f]=file_id.diz diz_text[$f]=$'GAME v1.0\r\n' ;;
      ours) diz_name[$f]=FILE_ID.DIZ diz_text[$f]=$'GAME\r\n'"$OURS_DIZ" ;;
      ten) diz_name[$f]=FILE_ID.DIZ diz_text[$f]=$TEN ;;
      none) diz_name[$f]="" diz_text[$f]="" ;;
    esac
    make "$type" "$f" "" "${diz_name[$f]}" "${diz_text[$f]}"
  done
done
declare -A before_tree=()
for f in "$A"/*; do
  type=${f##*.}; [ "$type" = lzh ] && type=lha
  before_tree[$f]=$(tree "$type" "$f")
done
"$BATCH" --setup "$ROOT" --state "$SCRATCH/diz.state" --json -r "$A" > diz.json 2>&1
check "diz: the batch's status" "0" "$?"
for f in "$A"/*; do
  type=${f##*.}; [ "$type" = lzh ] && type=lha
  name=${f##*/} member=${diz_name[$f]}
  after=$(tree "$type" "$f")
  if [ -z "$member" ]; then
    check "diz $name: none added unless asked" "" "$(field diz.json "$f" diz)"
    continue
  fi
  text=${diz_text[$f]} want=${diz_text[$f]}$OURS_DIZ word=appended
  case ${name%%.*} in OURS) want=$text word=already ;; esac
  check "diz $name: FILE_ID.DIZ as the archiver unpacks it" \
    "$(printf '%s' "$want" | od -An -c | tr -s ' \n' ' ')" "$(diz "$type" "$f" "$member")"
  check "diz $name: the JSON's diz" "$word" "$(field diz.json "$f" diz)"
  # Every other member as it was, and the ad added.
  others() { printf '%s\n' "$1" | grep -v -i 'file_id.diz' | sort; }
  check "diz $name: the other members" "./NEST.TXT " \
    "$(ad_added "$(others "${before_tree[$f]}")" "$(others "$after")" |
      sed 's/HAWKNEST.NFO/NEST.TXT/; s/VISIT.US/NEST.TXT/')"
  check "diz $name: no other member changed" "" \
    "$(comm -23 <(others "${before_tree[$f]}") <(others "$after"))"
  case ${name%%.*} in
    TEN) check "diz $name: the note past 10 lines" "$member: 11 lines, over 10" \
      "$(field diz.json "$f" board_notes)" ;;
  esac
done
# The state file says what the archive holds of the board's: no comment, and the DIZ lines by
# their size and CRC.
block=$(printf '%s' "$OURS_DIZ" | python3 -c 'import sys, zlib
data = sys.stdin.buffer.read()
print("%d %08x" % (len(data), zlib.crc32(data)))')
check "diz: the state's line says what was set" "board 0 00000000 $block" \
  "$(grep -F "/UPPER.zip" "$SCRATCH/diz.state" | grep -o 'board .*')"
cp -a "$A" "$SCRATCH/diz.copy"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/diz.state" -r "$A" > /dev/null 2>&1
check "diz: a rerun changes nothing" "" "$(diff -r -x .hawklet-work "$A" "$SCRATCH/diz.copy" 2>&1)"

# With the setting, an archive without FILE_ID.DIZ gets one, holding our lines alone.
printf 'add diz = yes\r\n' >> "$ROOT/HAWKLET.BRD"
B="$SCRATCH/diz-add"
mkdir -p "$B"
make zip "$B/NONE.zip" ""
"$BATCH" --setup "$ROOT" --state "$SCRATCH/diz-add.state" --json -r "$B" > diz-add.json 2>&1
check "add diz: the batch's status" "0" "$?"
check "add diz: FILE_ID.DIZ added" "$(printf '%s' "$OURS_DIZ" | od -An -c | tr -s ' \n' ' ')" \
  "$(diz zip "$B/NONE.zip" FILE_ID.DIZ)"
check "add diz: the JSON's diz" "added" "$(field diz-add.json "$B/NONE.zip" diz)"

# --- A changed text: only with --force, and the old one replaced, never stacked.
ROOT="$SCRATCH/root-above"
A="$SCRATCH/cmt-above"
printf 'Now at the Eyrie BBS\r\n' > "$ROOT/HAWKLET.CMT"
cp -a "$A" "$SCRATCH/changed.copy"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/above.state" -r "$A" > /dev/null 2>&1
check "changed text: without --force nothing changes" "" \
  "$(diff -r -x .hawklet-work "$A" "$SCRATCH/changed.copy" 2>&1)"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/above.state" --force -r "$A" > /dev/null 2>&1
check "changed text, --force: zip's comment" \
  "$(printf 'Now at the Eyrie BBS\nUploaded by Zed\nenjoy\n' | od -An -c | tr -s ' \n' ' ')" \
  "$(shown zip "$A/THEIRS.zip")"
check "changed text, --force: arj's comment" \
  "$(printf 'Now at the Eyrie BBS\nUploaded by Zed\r\nenjoy' | od -An -c | tr -s ' \n' ' ')" \
  "$(shown arj "$A/THEIRS.arj")"

# --- The dry run says what would be set, and writes nothing.
D="$SCRATCH/dry"
mkdir -p "$D"
make zip "$D/X.zip" "$THEIRS" FILE_ID.DIZ $'GAME\r\n'
cp -a "$D" "$SCRATCH/dry.copy"
"$BATCH" --setup "$SCRATCH/root-replace" --state "$SCRATCH/dry.state" -n -r "$D" > dry.out 2>&1
check "dry run: the comment it would set" "1" "$(grep -c '^  comment: 2 line(s) of the board.s$' dry.out)"
check "dry run: FILE_ID.DIZ" "1" "$(grep -c '^  FILE_ID.DIZ: the board.s lines at its end' dry.out)"
check "dry run: nothing written" "" "$(diff -r -x .hawklet-work "$D" "$SCRATCH/dry.copy" 2>&1)"

# --- A failing comment command leaves the original byte for byte and says which step.
ROOT="$SCRATCH/root-failing"
make_root "$ROOT" above no
printf 'comment command = false {archive}\r\nextract command = unzip -p {archive} {member}\r\n' \
  > "$ROOT/zip/HAWKLET.BRD"
F="$SCRATCH/failing"
mkdir -p "$F"
make zip "$F/X.zip" "$THEIRS" FILE_ID.DIZ $'GAME\r\n'
cp "$F/X.zip" "$SCRATCH/X.zip.original"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/failing.state" --json -r "$F" > failing.json 2>&1
check "failing comment: the batch's status" "1" "$?"
check "failing comment: the original byte for byte" "same" \
  "$(cmp -s "$F/X.zip" "$SCRATCH/X.zip.original" && echo same || echo changed)"
detail=$(field failing.json "$F/X.zip" detail)
check "failing comment: the step it names" "the comment" "${detail%%: *}"

# An archive that holds our ad already gets the texts on a copy of its own: a comment command
# that writes into the archive in place (here, appending to it) never reaches the original.
INPLACE="$SCRATCH/root-inplace"
make_root "$INPLACE" replace no
printf 'In place\r\n' > "$INPLACE/HAWKLET.CMT"
printf 'comment command = cat {comment} >> {archive}\r\nextract command = arj p {archive}\r\n' \
  > "$INPLACE/arj/HAWKLET.BRD"
P="$SCRATCH/inplace"
mkdir -p "$P"
cp "$SCRATCH/cmt-replace/PLAIN.arj" "$P/P.arj"
cp "$P/P.arj" "$SCRATCH/P.arj.original"
"$BATCH" --setup "$INPLACE" --state "$SCRATCH/inplace.state" --force --json -r "$P" > inplace.json 2>&1
check "in place: the batch's status" "1" "$?"
check "in place: the original byte for byte" "same" \
  "$(cmp -s "$P/P.arj" "$SCRATCH/P.arj.original" && echo same || echo changed)"

# A comment command that stores another comment than the one it was given: the check reads the
# result's own comment back and refuses it.
printf 'comment command = zip -q -z {archive} < /dev/null\r\n' > "$ROOT/zip/HAWKLET.BRD"
printf 'extract command = unzip -p {archive} {member}\r\n' >> "$ROOT/zip/HAWKLET.BRD"
"$BATCH" --setup "$ROOT" --state "$SCRATCH/other.state" --json -r "$F" > other.json 2>&1
check "another comment stored: the batch's status" "1" "$?"
check "another comment stored: the original byte for byte" "same" \
  "$(cmp -s "$F/X.zip" "$SCRATCH/X.zip.original" && echo same || echo changed)"
check "another comment stored: the check says so" "the comment: its comment is not the one set" \
  "$(field other.json "$F/X.zip" detail)"

finish
