#!/bin/bash
# Every function of hawklet's own that src/driver/start_order.txt names is one the program has:
# a function renamed or gone falls out of the layout, and each start maps more code again.
#   tests/driver/start_order_test.sh HAWKLET ORDER
set -u
binary=$1 order=$2
own='^_ZNK?7hawklet'  # hawklet's own functions and methods, as mangled names begin
defined=$(nm --defined-only "$binary" | awk '{print $3}' | sort -u)
gone=$(grep -E "$own" "$order" | sort -u | comm -23 - <(echo "$defined"))
if [ -n "$gone" ]; then
  echo "functions in ${order##*/} that hawklet no longer has (run bench/start_order.sh):"
  echo "$gone" | c++filt
  exit 1
fi
echo "all $(grep -cE "$own" "$order") of hawklet's own listed functions are in the program"
