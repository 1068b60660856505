#!/bin/bash
# The usage mode from start to exit against /bin/true, side by side, and the banner frame's bytes.
#   bench/startup.sh [RUNS]     (after a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-500}
cmake -S "$root" -B "$root/build" -DHAWKLET_BENCH=ON >/dev/null
cmake --build "$root/build" --target hawklet bench_measure bench_banner_bytes screen_image >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$root/build/HAWKLET.001" "$dir"
cd "$dir"
"$root/build/bench/bench_measure" "$runs" --run "hawklet-usage" "$root/build/hawklet" \
  --run "/bin/true" "/bin/true"
"$root/build/bench/bench_banner_bytes"
