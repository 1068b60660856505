#!/bin/bash
# The shipped example setup files: every line ends in CR LF, and each set, copied into a
# directory as its README says, works end to end with its own real archiver.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
EXAMPLES=$(cd "$(dirname "$0")/../../examples" && pwd)

# Every setup file: only whole CR LF lines, no CR or LF apart, and a CR LF at the end.
for f in "$EXAMPLES"/*/HAWKLET.*; do
  name=${f#"$EXAMPLES"/}
  check "$name ends every line in CR LF" "yes" \
    "$(perl -0777 -ne 'print /\A(?:[^\r\n]*\r\n)+\z/ ? "yes" : "no"' "$f")"
done
check "every set has its three files" "" \
  "$(for s in "$EXAMPLES"/*/; do for f in CFG LST DEL; do
       [ -f "$s/HAWKLET.$f" ] || echo "$(basename "$s")/HAWKLET.$f"; done; done)"

# How to make, list and unpack an archive of each set's kind, with the archiver its
# HAWKLET.CFG runs.
make_archive() {  # make_archive SET ARCHIVE FILES...
  local set=$1 archive=$2
  shift 2
  case "$set" in
    zip) zip -q "$archive" "$@" ;;
    7z) 7zz a -bso0 -bsp0 "$archive" "$@" ;;
    arj) arj a -y "$archive" "$@" > /dev/null ;;
    lha) lha aq "$archive" "$@" > /dev/null ;;
    arc) arc a "$archive" "$@" > /dev/null ;;
  esac
}
members() {  # members SET ARCHIVE: the names, one a line, sorted
  case "$1" in
    zip) unzip -Z1 "$2" ;;
    7z) 7zz l -ba -slt -- "$2" | sed -n 's/^Path = //p' ;;
    arj) arj l -- "$2" | awk '/^------------ /{n++; next} n==1 {print $1}' ;;
    lha) lha l "$2" | awk '/^----------/{n++; next} n==1 {print $NF}' ;;
    arc) arc l "$2" | awk 'NR > 2 && /^[^ ]/ && $1 != "Total" {print $1}' ;;
  esac | LC_ALL=C sort
}
unpack() {  # unpack SET ARCHIVE NAME DIR
  (cd "$4" && case "$1" in
    zip) unzip -q "$2" "$3" ;;
    7z) 7zz e -bso0 -bsp0 "$2" "$3" ;;
    arj) arj e -y "$2" "$3" > /dev/null ;;
    lha) lha xq "$2" "$3" > /dev/null ;;
    arc) arc x "$2" "$3" > /dev/null ;;
  esac)
}
extension() {
  case "$1" in zip) echo ZIP ;; 7z) echo 7Z ;; arj) echo ARJ ;; lha) echo LZH ;; arc) echo ARC ;; esac
}

sets=$(names "$EXAMPLES" -type d ! -name '.*')
check "a set for every archiver the test command installs" "7z arc arj lha zip" "${sets//$'\n'/ }"
for set in $sets; do
  command=$(head -1 "$EXAMPLES/$set/HAWKLET.CFG" | cut -d' ' -f1)
  if ! command -v "$command" > /dev/null; then
    fail "$set: $command is not installed (scripts/test.sh installs it)"
    continue
  fi
  d=$(new_dir "$set")
  cd "$d" || exit 1
  archive="GAME.$(extension "$set")"
  for f in README.TXT GAME.EXE JUNK.TXT SPAM.NFO; do echo "$f of the game" > "$f"; done
  make_archive "$set" "$archive" README.TXT GAME.EXE JUNK.TXT SPAM.NFO
  rm -f README.TXT GAME.EXE JUNK.TXT SPAM.NFO
  cp "$EXAMPLES/$set"/HAWKLET.* .
  printf 'Downloaded from the best board in town.\r\n' > ADVERT.TXT

  "$HAWKLET" "$archive" > run.log 2>&1
  check "$set: completed" "0 1" "$? $(grep -c '^HAWKLET completed$' run.log)"
  check "$set: both deletes tried" "2" "$(grep -c '^Attempting to delete ' run.log)"
  listing=$(members "$set" "$d/$archive")
  ad=$(echo "$listing" | grep -x 'NEST.TXT\|HAWKNEST.NFO\|VISIT.US')
  check "$set: the junk out, the game and one ad in" \
    "$(printf '%s\n' GAME.EXE README.TXT "$ad" | LC_ALL=C sort | tr '\n' ' ')" \
    "$(echo "$listing" | tr '\n' ' ')"
  check "$set: one ad" "1" "$(echo "$ad" | grep -c .)"
  mkdir out
  unpack "$set" "$d/$archive" "$ad" out
  check "$set: the ad is the master ad file's bytes" "$(od -c < ADVERT.TXT)" "$(od -c < "out/$ad")"
  check "$set: the master ad file keeps its name" "yes no" \
    "$([ -f ADVERT.TXT ] && echo yes) $([ -e "$ad" ] && echo yes || echo no)"
  cd "$SCRATCH" || exit 1
done

finish
