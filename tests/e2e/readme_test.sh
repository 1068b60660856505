#!/bin/bash
# Every shell block of the README marked for it (an HTML comment "<!-- doc-test -->" on the
# line before the block) is run, in order, each in a fresh shell, as a newcomer would: HAWKLET
# installed into a scratch prefix on PATH, a scratch home, a scratch file area. A block that
# fails fails the test, with its text and output.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
BUILD=$HAWKLET_BUILD
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)

prefix="$SCRATCH/prefix"
cmake --install "$BUILD" --prefix "$prefix" > "$SCRATCH/install.log" 2>&1 ||
  { fail "cmake --install"; finish; }
mkdir -p "$SCRATCH/home" "$SCRATCH/work"

# The marked blocks, each as one script file.
SCRATCH="$SCRATCH" perl -ne '
  BEGIN { $n = 0; $want = 0; $in = 0; }
  if (/^<!-- doc-test -->\s*$/) { $want = 1; next; }
  if ($want && /^```(sh|bash)\s*$/) { $in = 1; $want = 0; $n++;
    open(OUT, ">", sprintf("%s/block-%02d.sh", $ENV{SCRATCH}, $n)); next; }
  if ($in && /^```\s*$/) { $in = 0; close(OUT); next; }
  print OUT $_ if $in;
  $want = 0 if !/^\s*$/ && !$in;
' "$SOURCE/README.md"
blocks=("$SCRATCH"/block-*.sh)
check "the README has marked blocks" "yes" "$([ -e "${blocks[0]}" ] && echo yes || echo no)"

for block in "${blocks[@]}"; do
  [ -e "$block" ] || continue
  out=$(cd "$SCRATCH/work" && HOME="$SCRATCH/home" XDG_CONFIG_HOME= PATH="$prefix/bin:$PATH" \
        HAWKLET_SETUP= bash -euo pipefail "$block" < /dev/null 2>&1)
  status=$?
  if [ $status -eq 0 ]; then
    pass "README block $(basename "$block" .sh)"
  else
    fail "README block $(basename "$block" .sh) ended with $status"
    sed 's/^/  $ /' "$block"
    echo "$out" | tail -20 | sed 's/^/  | /'
  fi
done

finish
