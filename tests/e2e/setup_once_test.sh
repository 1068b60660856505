#!/bin/bash
# The setup root's shared files are read once a run, however many type folders take them: an
# upload hook's one-zip run, and --check, over a root of five folders that all take the root's
# ad, lists and board files. The setup's reading is the main thread's, before any worker: its
# opens are counted by name (the worker that puts the ad into its own folder reads it there).
IMAGE=$2  # $1, hawklet, is not run: the batch processes an archive itself
BATCH=$3
. "$(dirname "$0")/lib.sh"
# A sanitized build's leak check cannot run under ptrace: the runs under strace go without it.
NO_LEAK_CHECK="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
command -v strace > /dev/null || { echo "SKIP: strace is not installed"; exit 77; }
strace -qq -o /dev/null true 2> /dev/null || { echo "SKIP: strace cannot trace here"; exit 77; }
cd "$SCRATCH" || exit 1

ROOT="$SCRATCH/setup"
"$BATCH" --init "$ROOT" > init.log 2>&1 || { cat init.log; fail "--init"; finish; }
folders=$(find "$ROOT" -mindepth 1 -maxdepth 1 -type d | wc -l)
[ "$folders" -eq 5 ] || { echo "SKIP: --init wrote $folders type folders, not 5"; exit 77; }
printf 'Ad one.\r\n' > "$ROOT/ADVERT.TXT"
printf 'Downloaded from the Nest\r\n' > "$ROOT/HAWKLET.CMT"
printf -- '-=[ Nest ]=-\r\n' > "$ROOT/HAWKLET.DIZ"
SHARED="ADVERT.TXT HAWKLET.BRD HAWKLET.CMT HAWKLET.DEL HAWKLET.DIZ HAWKLET.LST"

AREA="$SCRATCH/area"
mkdir -p "$AREA" zipped
(cd zipped && echo keep > G.EXE && echo junk > JUNK.TXT && zip -q "$AREA/A.ZIP" G.EXE JUNK.TXT)

# opens TRACE: "NAME=COUNT ..." for each shared file, counting the opens by the traced
# program's first thread, whose id is the first on each line of a trace of one program.
opens() {
  local main name out=""
  main=$(awk 'NR == 1 { print $1 }' "$1")
  for name in $SHARED; do
    out+="$name=$(grep -Ec "^$main +open.*\"$ROOT/$name\"" "$1") "
  done
  echo "${out% }"
}
once=""
for name in $SHARED; do once+="$name=1 "; done
once=${once% }

traced() {  # traced TRACE ARGS...: hawklet-batch under strace, its opens to TRACE
  local trace=$1
  shift
  env "$NO_LEAK_CHECK" strace -f -qq -e trace=openat,open -o "$trace" "$BATCH" "$@"
}

traced check.trace --check --setup "$ROOT" > check.log 2>&1
check "--check over five folders: 0, each taking every shared file" "0 5" \
  "$? $(grep -c '; from the setup root: ADVERT.TXT HAWKLET.LST HAWKLET.DEL' check.log)"
check "--check reads each shared file once" "$once" "$(opens check.trace)"

traced hook.trace --setup "$ROOT" --state "$SCRATCH/hook.state" "$AREA/A.ZIP" > hook.log 2>&1
check "the one-zip run: done" "0 1" "$? $(grep -c 'A.ZIP: done' hook.log)"
check "the one-zip run reads each shared file once" "$once" "$(opens hook.trace)"
# Only the setup's reading opens the lists and board files: no other thread does.
for name in HAWKLET.BRD HAWKLET.CMT HAWKLET.DEL HAWKLET.DIZ HAWKLET.LST; do
  check "the one-zip run: $name opened once in all" 1 "$(grep -c "open.*\"$ROOT/$name\"" hook.trace)"
done
check "the zip: the junk gone, the ad in" "AD G.EXE " \
  "$(archive_members zip "$AREA/A.ZIP" | sed -E 's/^(NEST.TXT|HAWKNEST.NFO|VISIT.US)$/AD/' |
    sort | tr '\n' ' ')"
finish
