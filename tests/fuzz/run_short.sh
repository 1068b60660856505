#!/bin/sh
# A short fuzz run for the test command: the checked-in seeds, then new inputs for a few seconds.
#   run_short.sh FUZZER SEEDS SECONDS
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec "$1" -max_total_time="$3" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work" "$2"
