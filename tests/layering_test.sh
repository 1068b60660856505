#!/bin/bash
# The folders under src/ are layers, and an include points only down (or within its folder):
#   base  <  console, setup  <  process, editor, archive  <  driver, image, batch
# Two folders of one layer do not include each other: what both need moves down.
#   tests/layering_test.sh [SRC]
set -u
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
declare -A layer=([base]=0 [console]=1 [setup]=1 [process]=2 [editor]=2 [archive]=2 [driver]=3
                  [image]=3 [batch]=3)
status=0
for dir in "$src"/*/; do
  from=$(basename "$dir")
  if [ -z "${layer[$from]+set}" ]; then
    echo "src/$from is in no layer: add it to ${BASH_SOURCE[0]}"
    status=1
    continue
  fi
  while IFS=: read -r file line to; do
    [ "$to" = "$from" ] && continue
    if [ -z "${layer[$to]+set}" ] || [ "${layer[$to]}" -ge "${layer[$from]}" ]; then
      echo "${file#"$src"/}:$line includes $to/, which is not below $from/"
      status=1
    fi
  done < <(grep -sHn '^#include "[a-z_]*/' "$dir"* |
           sed -E 's/^([^:]*):([0-9]+):#include "([a-z_]+)\/.*/\1:\2:\3/')
done
[ "$status" -eq 0 ] && echo "every include points down"
exit "$status"
