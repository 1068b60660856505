#!/bin/bash
# A 300 MB zip of random data with two unwanted members: through hawklet-batch and as the same
# two zip commands in a plain shell, the best of RUNS each (the goal: within 1.2 of the shell).
#   bench/big_zip.sh [RUNS]      (after a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build=$root/build
cmake --build "$build" --target hawklet hawklet-batch >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

"$build/hawklet-batch" --init setup > init.log
for type in zip 7z arj lha arc; do printf 'The ad of the measurement.\r\n' > "setup/$type/ADVERT.TXT"; done
mkdir in shell
head -c 300M /dev/urandom > in/DATA.BIN
printf 'kept\r\n' > in/KEEP.TXT
printf 'junk\r\n' > in/JUNK.TXT
printf 'spam\r\n' > in/SPAM.NFO
(cd in && zip -q -X -n .BIN ../base.zip DATA.BIN KEEP.TXT JUNK.TXT SPAM.NFO)
cp setup/zip/ADVERT.TXT shell/NEST.TXT
best_shell="" best_batch="" verdict=""
for i in $(seq 1 "$runs"); do
  cp base.zip shell/X.zip
  sync
  started=$EPOCHREALTIME
  (cd shell && zip -q -d X.zip JUNK.TXT SPAM.NFO && zip -q X.zip NEST.TXT)
  took=$(perl -e "printf '%.3f', $EPOCHREALTIME - $started")
  best_shell=$(perl -e "print '$best_shell' eq '' || $took < '$best_shell' ? $took : '$best_shell'")
  rm -rf area
  mkdir area
  cp base.zip area/X.zip
  sync
  started=$EPOCHREALTIME
  "$build/hawklet-batch" --setup setup --state "run$i.state" -j 8 area/X.zip > "batch$i.log" 2>&1 || true
  took=$(perl -e "printf '%.3f', $EPOCHREALTIME - $started")
  best_batch=$(perl -e "print '$best_batch' eq '' || $took < '$best_batch' ? $took : '$best_batch'")
  verdict=$(cat "batch$i.log")
done
echo "300 MB zip: hawklet-batch ${best_batch} s ($verdict), plain shell ${best_shell} s," \
  "ratio $(perl -e "printf '%.2f', $best_batch / $best_shell") (the goal: within 1.2)"
