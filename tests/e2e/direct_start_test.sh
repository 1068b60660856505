#!/bin/bash
# Commands of plain words are started without a shell; the same table run once so and once with
# COMSPEC=/bin/sh (every command through the shell) must give the same: what each command saw
# (arguments, environment, descriptors, signals), the record's statuses and standard error,
# the transcript, the exit status and the archive. The road itself is told by each command's
# parent: hawklet or sh.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

command -v zip >/dev/null || { echo "FAIL: zip is needed"; exit 1; }

# A command that writes down what it got, then runs the real zip with it.
write_look() {  # write_look FILE [#!-line]
  {
    [ -n "${2:-}" ] && echo "$2"
    cat <<'SCRIPT'
# The list is taken by this shell itself: a subshell would race with its parent's pipe.
fds=
for f in /proc/$$/fd/*; do fds="$fds${f##*/} $(readlink "$f" | sed 's/:\[.*//')
"; done
n=$(ls seen.* 2>/dev/null | wc -l)
{ echo "argc $#"; for a in "$0" "$@"; do echo "[$a]"; done
  env | grep -v -e '^PPID=' -e '^COMSPEC=' | LC_ALL=C sort
  echo "$fds"
  grep -E '^Sig(Blk|Ign|Cgt)' /proc/self/status
} | sed "s|$(pwd -P)|FOLDER|g" > "seen.$n"
cat /proc/$PPID/comm >> roads
echo "look $# $2" >&2
zip "$@"
SCRIPT
  } > "$1"
  chmod +x "$1"
}

# The record with each group replaced by G.
plain_record() { awk -F'\t' -v OFS='\t' '$1 == "start" { $2 = "G" } { print }' "$1"; }

run_case() {  # run_case NAME ROAD ADD DELETE ARCHIVE
  local name=$1 road=$2 add=$3 delete=$4 archive=$5 way d
  for way in direct shell; do
    d=$(new_dir "$name.$way")
    printf '%s\r\n' "$add" "$delete" AD.TXT > "$d/HAWKLET.CFG"
    put "$d/HAWKLET.DEL" 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n\r\n\r\n'
    put "$d/HAWKLET.LST" 'NEST.TXT\r\n\r\n\r\n\r\n\r\n'
    echo "the ad" > "$d/AD.TXT"
    write_look "$d/look" '#!/bin/sh'
    write_look "$d/noshebang"
    printf '#!/bin/sh\nexit 0\n' > "$d/unrunnable"
    (cd "$d" && echo junk > JUNK.TXT && echo spam > SPAM.NFO && echo keep > KEEP.TXT &&
      zip -q "$archive" KEEP.TXT JUNK.TXT SPAM.NFO && rm JUNK.TXT SPAM.NFO)
    if [ "$way" = direct ]; then
      (cd "$d" && env -u COMSPEC HAWKLET_RECORD_FD=3 "$HAWKLET" "$archive" 3> record.txt \
        > log 2>&1 < /dev/null; echo $? > status)
    else
      (cd "$d" && env COMSPEC=/bin/sh HAWKLET_RECORD_FD=3 "$HAWKLET" "$archive" 3> record.txt \
        > log 2>&1 < /dev/null; echo $? > status)
    fi
    plain_record "$d/record.txt" > "$d/record.plain"
    (cd "$d" && unzip -Z1 "$archive" | sort > listing)
  done
  local a=$SCRATCH/$name.direct b=$SCRATCH/$name.shell f
  for f in status record.plain log listing; do
    check "$name: $f alike on both roads" "$(cat "$b/$f")" "$(cat "$a/$f")"
  done
  check "$name: as many commands looked" "$(names "$b" -name 'seen.*' | wc -l)" \
    "$(names "$a" -name 'seen.*' | wc -l)"
  for f in "$b"/seen.*; do
    [ -e "$f" ] || continue
    check "$name: what $(basename "$f") saw alike" "" "$(diff "$f" "$a/$(basename "$f")")"
  done
  check "$name: through the shell under COMSPEC" "" "$(grep -v '^sh$' "$b/roads" 2>/dev/null)"
  if [ "$road" = direct ]; then
    check "$name: started by hawklet itself" "" "$(grep -v '^hawklet$' "$a/roads")"
  elif [ -e "$a/roads" ]; then
    check "$name: through the shell" "" "$(grep -v '^sh$' "$a/roads")"
  fi
}

# The same command found along PATH.
mkdir -p "$SCRATCH/bin"
write_look "$SCRATCH/bin/lookzip" '#!/bin/sh'
export PATH="$SCRATCH/bin:$PATH"

TAB=$(printf '\t')
#        name       road    add command           delete command          archive
run_case plain      direct  "./look -q"           "./look -q -d"          ARC.ZIP
run_case spaced     direct  "  ./look  -q "       "./look  -q  -d"        ARC.ZIP
run_case odd-name   direct  "./look -q"           "./look -q -d"          "A B'\$HOME\"x.ZIP"
run_case dash-name  direct  "./look -q"           "./look -q -d"          "-ARC.ZIP"
run_case on-path    direct  "lookzip -q"          "lookzip -q -d"         ARC.ZIP
run_case no-hashbang direct "./noshebang -q"      "./noshebang -q -d"     ARC.ZIP
run_case syntax     shell   "./look -q \$NOTHING" "./look -q -d \$NOTHING" ARC.ZIP
run_case builtin    shell   "command ./look -q"   "command ./look -q -d"  ARC.ZIP
run_case missing    shell   "no-such-zip -q"      "no-such-zip -q -d"     ARC.ZIP
run_case unrunnable shell   "./unrunnable -q"     "./unrunnable -q -d"    ARC.ZIP

# What the table's rows must show besides being alike.
check "plain: the ad in, the junk out" "KEEP.TXT
NEST.TXT" "$(cat "$SCRATCH/plain.direct/listing")"
check "odd-name: the names reach zip literally" "[A B'\$HOME\"x.ZIP]" \
  "$(sed -n 4p "$SCRATCH/odd-name.direct/seen.2")"
check "dash-name: the archive as ./ and its name" "[./-ARC.ZIP]" \
  "$(sed -n 5p "$SCRATCH/dash-name.direct/seen.0")"
check "missing: 127 and the shell's message" \
  "end${TAB}exit${TAB}127${TAB}/bin/sh: 1: no-such-zip: not found\\n" \
  "$(sed -n 2p "$SCRATCH/missing.direct/record.plain")"
check "unrunnable: 126 and the shell's message" \
  "end${TAB}exit${TAB}126${TAB}/bin/sh: 1: ./unrunnable: Permission denied\\n" \
  "$(sed -n 2p "$SCRATCH/unrunnable.direct/record.plain")"
# The run completes, and its add, which never started, is told under the completion line.
check "missing: the run completes, its add failed" "100" "$(cat "$SCRATCH/missing.direct/status")"
check "missing: the add's end under the completion line" \
  "The add command ended with status 127: no-such-zip -q ARC.ZIP NEST.TXT|/bin/sh: 1: no-such-zip: not found" \
  "$(sed -n '/^HAWKLET completed$/,$p' "$SCRATCH/missing.direct/log" | tail -n +2 | paste -sd'|')"
check "no-hashbang: zip ran from the script" "KEEP.TXT
NEST.TXT" "$(cat "$SCRATCH/no-hashbang.direct/listing")"

finish
