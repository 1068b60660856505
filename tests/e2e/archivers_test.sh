#!/bin/bash
# End to end with the real archivers: zip, 7-Zip and arj, as an operator configures them.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

SEVENZIP=$(command -v 7zz || command -v 7z)
shopt -s nocasematch

# Lists an archive's member names, one a line, sorted.
members() {
  case "$1" in
    *.zip) unzip -Z1 "$1" | sort ;;
    *.7z) "$SEVENZIP" l -ba -slt -- "$1" | sed -n 's/^Path = //p' | sort ;;
    *.arj) arj l -- "$1" | awk '/^------------ /{n++; next} n==1 {print $1}' | sort ;;
  esac
}

# Extracts one member to standard output.
member_bytes() {
  case "$1" in
    *.zip) unzip -p "$1" "$2" ;;
    *.7z) "$SEVENZIP" e -so "$1" "$2" 2>/dev/null ;;
    *.arj) (cd "$(mktemp -d "$SCRATCH/x-XXXXXX")" && arj e -y "$1" "$2" >/dev/null && cat "$2") ;;
  esac
}

run_with() {  # run_with NAME ARCHIVE ADD-COMMAND DELETE-COMMAND MAKE-COMMAND
  local name=$1 archive=$2 add=$3 delete=$4 make=$5
  local d
  d=$(new_dir "$name")
  cd "$d" || return
  for f in README.TXT PROGRAM.EXE DATA.DAT; do echo "wanted $f" > "$f"; done
  echo junk > JUNK.TXT
  echo spam > SPAM.NFO
  eval "$make $archive README.TXT PROGRAM.EXE DATA.DAT JUNK.TXT SPAM.NFO" >/dev/null
  rm -f README.TXT PROGRAM.EXE DATA.DAT JUNK.TXT SPAM.NFO
  printf 'This file came from the best board in town.\r\n' > ADVERT.TXT
  put HAWKLET.CFG "$add\r\n$delete\r\nADVERT.TXT\r\n"
  put HAWKLET.DEL 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n\r\n\r\n'
  put HAWKLET.LST 'BOARD1.TXT\r\nBOARD2.TXT\r\nBOARD3.TXT\r\n\r\n\r\n'

  "$HAWKLET" "$archive" > run.log 2>&1
  check "$name: exit status" "0" "$?"
  check "$name: completed" "1" "$(grep -c '^HAWKLET completed$' run.log)"
  local listing
  listing=$(members "$d/$archive" | tr '\n' ' ')
  local ad
  ad=$(members "$d/$archive" | grep '^BOARD[123]\.TXT$')
  check "$name: one ad under a listed name" "1" "$(echo "$ad" | grep -c .)"
  check "$name: wanted files and the ad, no junk" "$(printf '%s\n' DATA.DAT PROGRAM.EXE README.TXT "$ad" | sort | tr '\n' ' ')" "$listing"
  check "$name: the ad holds the master ad's bytes" "$(od -c < ADVERT.TXT)" "$(member_bytes "$d/$archive" "$ad" | od -c)"
  check "$name: master ad file still there" "yes" "$([ -f ADVERT.TXT ] && echo yes)"
  check "$name: no file left under the ad's name" "no" "$([ -e "$ad" ] && echo yes || echo no)"
  check "$name: the transcript shows both deletes" "2" "$(grep -c '^Attempting to delete ' run.log)"
  cd "$SCRATCH" || return
}

run_with zip DEMO.ZIP "zip -q" "zip -q -d" "zip -q"
run_with 7z DEMO.7Z "$SEVENZIP a -bso0 -bsp0" "$SEVENZIP d -bso0 -bsp0" "$SEVENZIP a -bso0 -bsp0"
run_with arj DEMO.ARJ "arj a -y" "arj d -y" "arj a -y"

# A hostile archive name reaches zip literally and runs nothing.
d=$(new_dir hostile)
cd "$d" || exit 1
echo keep > KEEP.TXT
echo junk > JUNK.TXT
zip -q "it's \$(touch PWNED) a;b.zip" KEEP.TXT JUNK.TXT
printf 'ad\r\n' > AD.TXT
put HAWKLET.CFG 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
put HAWKLET.DEL 'JUNK.TXT\r\n\r\n'
put HAWKLET.LST 'AD1.TXT\r\n'
"$HAWKLET" "it's \$(touch PWNED) a;b.zip" > run.log 2>&1
check "hostile archive name: processed" "AD1.TXT KEEP.TXT " "$(unzip -Z1 "it's \$(touch PWNED) a;b.zip" | sort | tr '\n' ' ')"
check "hostile archive name: nothing ran" "no" "$([ -e PWNED ] && echo yes || echo no)"

# Names that begin with a dash: the archive name is passed as ./NAME, so zip never takes it for
# an option; with 7-Zip and arj the operator ends the configured command with "--", which also
# keeps a name to delete such as -JUNK.TXT from being an option.
dash_run() {  # dash_run NAME ARCHIVE ADD DELETE MAKE
  local d
  d=$(new_dir "dash-$1")
  cd "$d" || return
  echo keep > KEEP.TXT
  echo junk > ./-JUNK.TXT
  eval "$5 -- $2 KEEP.TXT -JUNK.TXT" >/dev/null 2>&1 || eval "$5 ./$2 KEEP.TXT ./-JUNK.TXT" >/dev/null
  rm -f KEEP.TXT ./-JUNK.TXT
  printf 'ad\r\n' > AD.TXT
  put HAWKLET.CFG "$3\r\n$4\r\nAD.TXT\r\n"
  put HAWKLET.DEL "$6\r\n\r\n"
  put HAWKLET.LST 'AD1.TXT\r\n'
  "$HAWKLET" "$2" > run.log 2>&1
  check "$1: a dash-led archive is processed" "AD1.TXT KEEP.TXT " "$(members "./$2" | tr '\n' ' ')"
  check "$1: no file made from an option" "$2 AD.TXT HAWKLET.001 HAWKLET.CFG HAWKLET.DEL HAWKLET.LCK HAWKLET.LST run.log " \
    "$(names . | LC_ALL=C sort | tr '\n' ' ')"
  cd "$SCRATCH" || return
}
dash_run zip -GAME.ZIP "zip -q" "zip -q -d" "zip -q" "./-JUNK.TXT"
dash_run 7z -GAME.7Z "$SEVENZIP a -bso0 -bsp0 --" "$SEVENZIP d -bso0 -bsp0 --" "$SEVENZIP a -bso0 -bsp0" "-JUNK.TXT"
dash_run arj -GAME.ARJ "arj a -y --" "arj d -y --" "arj a -y" "-JUNK.TXT"

finish
