#!/bin/bash
# 2,000 small zips, each with two unwanted files, processed four ways side by side in one run:
# hawklet-batch -j 1, hawklet-batch -j 8, the README's old recipe (xargs -P 8 over hawklet in
# one directory of setup files), and the loop a sysop would write: one shell an archive making
# the one delete and the add, with xargs -P 8. Then the peak memory of hawklet-batch over
# 100,000 names.
#   bench/batch.sh [COUNT] [NAMES]      (after a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-2000}
names=${2:-100000}
build=$root/build
cmake -S "$root" -B "$build" -DHAWKLET_BENCH=ON >/dev/null
cmake --build "$build" --target hawklet hawklet-batch bench_measure screen_image >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

mkdir -p setup/zip template
printf 'zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > setup/zip/HAWKLET.CFG
printf 'NEST.TXT\r\n\r\n\r\n\r\n\r\n' > setup/zip/HAWKLET.LST
printf 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n\r\n\r\n' > setup/zip/HAWKLET.DEL
printf 'The ad.\r\n' > setup/zip/ADVERT.TXT
(cd template && echo keep > KEEP.TXT && echo junk > JUNK.TXT && echo spam > SPAM.NFO &&
  zip -q ../T.ZIP KEEP.TXT JUNK.TXT SPAM.NFO)

fresh() {  # fresh DIR: COUNT copies of the template archive
  rm -rf "$1"
  mkdir -p "$1"
  for i in $(seq 1 "$count"); do cp T.ZIP "$1/A$i.ZIP"; done
}
elapsed() {  # elapsed NAME COMMAND...: runs it and prints its wall time
  local start end
  start=$(date +%s%N)
  "${@:2}" > /dev/null 2>&1 || true
  end=$(date +%s%N)
  printf '%-34s %8.2f s\n' "$1" "$(echo "($end - $start) / 1000000000" | bc -l)"
  echo "$1 $(( (end - start) / 1000000 ))" >> "times"
}
check_all() {  # check_all DIR: every archive one ad and no junk
  local bad=0 i
  for i in $(seq 1 "$count"); do
    [ "$(unzip -Z1 "$1/A$i.ZIP" | sort | tr '\n' ' ')" = "KEEP.TXT NEST.TXT " ] || bad=$((bad + 1))
  done
  [ "$bad" = 0 ] || echo "  $bad archives not right in $1" >&2
}
: > "times"
echo "$count small zips, $(nproc) processors"

fresh j1
elapsed "hawklet-batch -j 1" "$build/hawklet-batch" --setup setup --state j1.state -j 1 -r j1
check_all j1
fresh j8
elapsed "hawklet-batch -j 8" "$build/hawklet-batch" --setup setup --state j8.state -j 8 -r j8
check_all j8
fresh old
cp setup/zip/HAWKLET.* setup/zip/ADVERT.TXT "$build/HAWKLET.001" old/
old_recipe() (
  # shellcheck disable=SC2016  # the sh -c child expands its own arguments
  cd old && printf '%s\0' A*.ZIP | xargs -0 -P 8 -n 1 sh -c '"$0" "$1" > "$1.log" 2>&1' "$build/hawklet"
)
elapsed "xargs -P 8 over hawklet (old)" old_recipe
rm -f old/*.log
fresh plain
cp setup/zip/ADVERT.TXT plain/NEST.TXT
plain_shell() (
  # shellcheck disable=SC2016  # the sh -c child expands its own arguments
  cd plain && printf '%s\0' A*.ZIP | xargs -0 -P 8 -n 1 sh -c \
    'zip -q -d "$1" JUNK.TXT SPAM.NFO; zip -q "$1" NEST.TXT' sh
)
elapsed "plain shell, xargs -P 8" plain_shell
awk '{t[$1" "$2" "$3] = $NF} END {
  j1 = t["hawklet-batch -j 1"]; j8 = t["hawklet-batch -j 8"]; p = t["plain shell, xargs"];
  printf "ratio -j 8 / plain shell: %.2f   speed-up -j 1 / -j 8: %.2f\n", j8 / p, j1 / j8 }' times

# Peak memory over NAMES names: links to one small zip, walked. A dry run classifies and lists
# every one; the second run finds every one in a state file of NAMES lines and skips it.
mkdir many
# A file takes at most 65,000 links: a copy of the template for every 60,000 names.
perl -e 'use File::Copy; for my $i (1 .. $ARGV[0]) {
  my $t = "T" . int(($i - 1) / 60000) . ".ZIP"; copy("T.ZIP", $t) unless -e $t;
  link $t, "many/ARCHIVE-NUMBER-$i.ZIP" or die "link: $!" }' "$names"
# The state file a batch would have written for them: digest, size, time in ns, path.
(cd many && find . -type f -printf '%s %T@ %f\n') | awk -v d="$(sha256sum T.ZIP | cut -d' ' -f1)" \
  -v p="$dir/many/" '{split($2, t, "."); printf "%s %s %s%s %s%s\n", d, $1, t[1],
  substr(t[2] "000000000", 1, 9), p, $3}' > many.state
echo "peak memory, $names names:"
"$build/bench/bench_measure" 1 --run "dry-run" "$build/hawklet-batch --setup setup --state many.state -n -r many"
"$build/bench/bench_measure" 1 --run "all-known" "$build/hawklet-batch --setup setup --state many.state -r many"
