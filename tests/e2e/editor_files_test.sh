#!/bin/bash
# The editor and setup files it cannot simply open or replace: failures injected at the open
# (strace), links, a foreign owner, a read-only file, a FIFO. A file is "missing" only when it
# is not there; every other failure is its own number and leaves the file as it was, and a
# write keeps the link, the owner, the group and the mode.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
# A sanitized build's leak check cannot run under ptrace: the runs under strace go without it.
NO_LEAK_CHECK="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

OLD=$(printf 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' | od -c)
NEW=$(printf 'zip -q\r\nzip -q -d\r\nNEW.TXT\r\n' | od -c)
KEYS='1\n\n\nNEW.TXT\n4\n'  # keep the two commands, a new master ad file name, leave

setup() {  # setup NAME: a directory with HAWKLET.CFG as the editor's tests start it
  local d
  d=$(new_dir "$1")
  printf 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' > "$d/HAWKLET.CFG"
  echo "$d"
}

edit() {  # edit DIR [COMMAND PREFIX...]: the editor with the keys; gives its status
  local d=$1
  shift
  (cd "$d" && printf '%b' "$KEYS" | "$@" "$HAWKLET" /ads > log 2>&1)
}

# --- Failures injected at the open of HAWKLET.CFG: CASE | ERRNO | STATUS | FILE AFTERWARDS
while IFS='|' read -r name errno status after; do
  d=$(setup "inject-$errno")
  edit "$d" env "$NO_LEAK_CHECK" strace -qq -o /dev/null -P HAWKLET.CFG -e trace=openat \
    -e inject=openat:error="$errno":when=1
  check "$name: status" "$status" "$?"
  check "$name: HAWKLET.CFG afterwards" "${!after}" "$(od -c < "$d/HAWKLET.CFG")"
  check "$name: no file left beside it" "HAWKLET.001 HAWKLET.CFG log " "$(names "$d" | tr '\n' ' ')"
done <<'TABLE'
ESTALE at the open|ESTALE|57|OLD
ELOOP at the open|ELOOP|76|OLD
EIO at the open|EIO|57|OLD
EINTR at the open is resumed|EINTR|0|NEW
TABLE

# --- Set-ups the editor must not blank or replace: CASE | STATUS | PREPARATION (in the dir)
while IFS='|' read -r name status prep; do
  d=$(setup "$name")
  (cd "$d" && eval "$prep")
  before=$(stat -c %A "$d/HAWKLET.CFG")
  timeout 10 bash -c "$(declare -f edit); KEYS='$KEYS' HAWKLET='$HAWKLET' edit '$d'"
  check "$name: status" "$status" "$?"
  check "$name: still what it was" "$before" "$(stat -c %A "$d/HAWKLET.CFG")"
done <<'TABLE'
a link to itself|76|rm HAWKLET.CFG; ln -s HAWKLET.CFG HAWKLET.CFG
a link through a plain file|76|rm HAWKLET.CFG; touch plain; ln -s plain/HAWKLET.CFG HAWKLET.CFG
a FIFO|75|rm HAWKLET.CFG; mkfifo HAWKLET.CFG
a directory|75|rm HAWKLET.CFG; mkdir HAWKLET.CFG
TABLE

# --- Through a link the target is replaced in its own directory, and the link stays.
d=$(setup symlinked)
mkdir "$d/real"
mv "$d/HAWKLET.CFG" "$d/real/CFG.TXT"
ln -s real/CFG.TXT "$d/HAWKLET.CFG"
edit "$d"
check "symlinked: status" "0" "$?"
check "symlinked: still a link to the same target" "real/CFG.TXT" "$(readlink "$d/HAWKLET.CFG")"
check "symlinked: the target holds the new values" "$NEW" "$(od -c < "$d/real/CFG.TXT")"
check "symlinked: nothing left beside the target" "CFG.TXT " "$(names "$d/real" | tr '\n' ' ')"

# --- A file of another owner keeps its owner, group and mode.
d=$(setup foreign)
chown nobody:nogroup "$d/HAWKLET.CFG"
chmod 0604 "$d/HAWKLET.CFG"
edit "$d"
check "foreign-owned: status" "0" "$?"
check "foreign-owned: owner, group and mode kept" "nobody nogroup 604" \
  "$(stat -c '%U %G %a' "$d/HAWKLET.CFG")"
check "foreign-owned: new values" "$NEW" "$(od -c < "$d/HAWKLET.CFG")"

# --- A file the user may not write is refused with 75, as opening it for writing would be
# (run as nobody: root may write anything).
chmod 0711 "$SCRATCH"
for kind in read-only others; do
  d=$(setup "$kind")
  chown nobody:nogroup "$d"
  if [ $kind = read-only ]; then
    chown nobody:nogroup "$d/HAWKLET.CFG"
    chmod 0444 "$d/HAWKLET.CFG"
  else
    chmod 0644 "$d/HAWKLET.CFG"  # root's, in nobody's directory
  fi
  edit "$d" setpriv --reuid=nobody --regid=nogroup --clear-groups
  check "$kind: refused with 75" "75" "$?"
  check "$kind: the file as it was" "$OLD" "$(od -c < "$d/HAWKLET.CFG")"
  check "$kind: the report says why" "1" \
    "$(grep -c '^Path/File access error (while writing HAWKLET.CFG' "$d/log")"
  check "$kind: no file left beside it" "HAWKLET.001 HAWKLET.CFG log " \
    "$(names "$d" | tr '\n' ' ')"
done

finish
