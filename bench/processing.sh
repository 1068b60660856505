#!/bin/bash
# HAWKLET deleting five names from a zip of 1,000 small files (about 10 MB) and adding the ad,
# against a plain sh script running the same five "zip -d", the add and the two renames.
# Alternating runs, medians.      bench/processing.sh [RUNS]    (after a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-15}
cmake -S "$root" -B "$root/build" -DHAWKLET_BENCH=ON >/dev/null
cmake --build "$root/build" --target hawklet bench_measure screen_image >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir files
for i in $(seq -w 1 1000); do
  head -c 10000 /dev/urandom > "files/FILE$i.DAT"
done
for name in JUNK1.TXT JUNK2.TXT JUNK3.TXT JUNK4.TXT JUNK5.TXT; do echo junk > "files/$name"; done
(cd files && zip -q -0 ../BASE.ZIP ./*)
rm -rf files
cp "$root/build/HAWKLET.001" .
echo "the ad" > AD.TXT
printf 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' > HAWKLET.CFG
printf 'JUNK1.TXT\r\nJUNK2.TXT\r\nJUNK3.TXT\r\nJUNK4.TXT\r\nJUNK5.TXT\r\n' > HAWKLET.DEL
printf 'AD1.TXT\r\n' > HAWKLET.LST
cat > plain.sh <<'SH'
#!/bin/sh
for name in JUNK1.TXT JUNK2.TXT JUNK3.TXT JUNK4.TXT JUNK5.TXT; do
  /bin/sh -c "zip -q -d WORK.ZIP $name>/dev/null"
done
mv -n AD.TXT AD1.TXT
/bin/sh -c "zip -q WORK.ZIP AD1.TXT>/dev/null"
mv -n AD1.TXT AD.TXT
SH
chmod +x plain.sh
echo "archive: $(du -k BASE.ZIP | cut -f1) KiB, $(unzip -Z1 BASE.ZIP | wc -l) files"
"$root/build/bench/bench_measure" "$runs" --before "cp BASE.ZIP WORK.ZIP" \
  --run "hawklet" "$root/build/hawklet WORK.ZIP" --run "plain-sh" "./plain.sh"
# Its own footprint, with commands that cost nothing, so the archiver's memory is not counted.
printf 'true\r\ntrue\r\nAD.TXT\r\n' > HAWKLET.CFG
"$root/build/bench/bench_measure" 20 --run "hawklet-own" "$root/build/hawklet WORK.ZIP"
