#!/bin/bash
# One `hawklet X.ZIP` on a small zip (four members, two of them junk) against one plain sh
# script making the same three archiver calls. Alternating runs; min and median; the ratios.
#   bench/hawklet_single.sh [RUNS]     (after a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-30}
cmake -S "$root" -B "$root/build" -DHAWKLET_BENCH=ON >/dev/null
cmake --build "$root/build" --target hawklet bench_measure bench_three_calls bench_three_calls_c \
  screen_image >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/h" "$dir/p" "$dir/files"
cd "$dir/files"
for name in KEEP1.TXT KEEP2.TXT JUNK.TXT SPAM.NFO; do echo "$name of the upload" > "$name"; done
zip -q ../BASE.ZIP KEEP1.TXT KEEP2.TXT JUNK.TXT SPAM.NFO
cd "$dir/h"
cp "$root/build/HAWKLET.001" .
echo "the ad" > AD.TXT
printf 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' > HAWKLET.CFG
printf 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n\r\n\r\n' > HAWKLET.DEL
printf 'NEST.TXT\r\n\r\n\r\n\r\n\r\n' > HAWKLET.LST
echo "the ad" > "$dir/p/NEST.TXT"
# The plain script works on its own copy beside the ad under its entry's name.
cat > plain.sh <<'SH'
#!/bin/sh
cd ../p
zip -q -d X.ZIP JUNK.TXT; zip -q -d X.ZIP SPAM.NFO; zip -q X.ZIP NEST.TXT
SH
printf '#!/bin/sh\ncp ../BASE.ZIP X.ZIP\ncp ../BASE.ZIP ../p/X.ZIP\n' > restore.sh
chmod +x plain.sh restore.sh
echo "archive: $(stat -c %s ../BASE.ZIP) bytes, $(unzip -Z1 ../BASE.ZIP | wc -l) members"
# Beside them, the same three calls made as hawklet makes them by a program that does nothing
# else, built as C++ and as C: what remains of hawklet's ratio beside the first is its own.
"$root/build/bench/bench_measure" "$runs" --before "./restore.sh" --out "$dir/table" \
  --run "hawklet" "$root/build/hawklet X.ZIP" --run "plain-sh" "./plain.sh" \
  --run "c++-calls" "$root/build/bench/bench_three_calls" \
  --run "c-calls" "$root/build/bench/bench_three_calls_c"
awk '{ min[$1] = $2; median[$1] = $3; order[NR] = $1 }
  END { for (i = 1; i <= NR; i++) if (order[i] != "plain-sh")
    printf "ratio %s / plain-sh: %.3f (medians), %.3f (minima)\n", order[i],
      median[order[i]] / median["plain-sh"], min[order[i]] / min["plain-sh"] }' "$dir/table"
# Both ends checked, on one more run of each: the ad in once, the junk out.
./restore.sh
"$root/build/hawklet" X.ZIP > /dev/null < /dev/null
./plain.sh
for f in X.ZIP ../p/X.ZIP; do
  members=$(unzip -Z1 "$f" | sort | tr '\n' ' ')
  [ "$members" = "KEEP1.TXT KEEP2.TXT NEST.TXT " ] || { echo "wrong end state of $f: $members"; exit 1; }
done
echo "end state checked: KEEP1.TXT KEEP2.TXT NEST.TXT in both"
