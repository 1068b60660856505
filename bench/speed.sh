#!/bin/bash
# The speed goals of hawklet-batch and hawklet, each a ratio measured side by side in one run:
# every method works on its own fresh copy of the area, the order of the methods turns every
# round, and each figure is the min and the median over the rounds. Every method's end state is
# checked (the ad once, no junk). Ends with one table, ready for the README.
#   bench/speed.sh [--quick] [--rounds N] [--count N] [--max N] [--goals LIST]   (after a build)
# --quick: small counts for a smoke test; --count: archives in the areas of goals 1 to 4
# (default 2000); --max: the largest area of the time per archive and the memory (default
# 100000; the sizes are 1000, 10000, 100000 up to it); --goals: only the numbered sections,
# say 2,7 (the table then has their rows alone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
rounds=5 count=2000 max=100000 sizes=(1000 10000 100000) single=600 goals=1,2,3,4,5,6,7
repeats=""  # SIZE:TIMES of section 5, for the table
while [ $# -gt 0 ]; do
  case $1 in
    --quick) rounds=3 count=200 max=1000 sizes=(100 1000) single=10 ;;
    --rounds) rounds=$2; shift ;;
    --count) count=$2; shift ;;
    --max) max=$2; shift ;;
    --goals) goals=$2; shift ;;
    *) echo "usage: bench/speed.sh [--quick] [--rounds N] [--count N] [--max N] [--goals LIST]" >&2
       exit 2 ;;
  esac
  shift
done
cmake -S "$root" -B "$build" -DHAWKLET_BENCH=ON >/dev/null
cmake --build "$build" --target hawklet hawklet-batch bench_measure screen_image >/dev/null
for tool in zip unzip 7zz python3; do command -v $tool >/dev/null || { echo "no $tool" >&2; exit 1; }; done
cores=$(nproc)
measure=$build/bench/bench_measure
batch=$build/hawklet-batch
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
cd "$w"
mkdir -p t p a m setup/zip setup/7z
echo "$(date -u '+%F %T') UTC, $cores processors, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$rounds rounds, $count archives an area"

# The setup: the same delete and add for zip and 7z, the ad always under NEST.TXT.
printf 'The ad.\r\n' > NEST.TXT
for type in zip 7z; do
  printf 'NEST.TXT\r\n\r\n\r\n\r\n\r\n' > setup/$type/HAWKLET.LST
  printf 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n\r\n\r\n' > setup/$type/HAWKLET.DEL
  cp NEST.TXT setup/$type/ADVERT.TXT
done
printf 'zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > setup/zip/HAWKLET.CFG
printf '7zz a -bso0 -bsp0\r\n7zz d -bso0 -bsp0\r\nADVERT.TXT\r\n' > setup/7z/HAWKLET.CFG
# The small archive: four members, two of them junk.
(cd t && for name in KEEP1.TXT KEEP2.TXT JUNK.TXT SPAM.NFO; do echo "$name of the upload" > $name; done &&
  zip -q ../T.ZIP KEEP1.TXT KEEP2.TXT JUNK.TXT SPAM.NFO &&
  7zz a -bso0 -bsp0 ../T.7Z KEEP1.TXT KEEP2.TXT JUNK.TXT SPAM.NFO)
echo "the small zip: $(stat -c %s T.ZIP) bytes, the small 7z: $(stat -c %s T.7Z) bytes, 4 members"

pristine() {  # pristine NAME ZIPS SEVENZIPS: p/NAME, the untouched area
  python3 - "p/$1" "$2" "$3" <<'PY'
import os, sys
d, zips, sevens = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(d)
for template, n, pattern in (("T.ZIP", zips, "A%d.ZIP"), ("T.7Z", sevens, "S%d.7Z")):
    data = open(template, "rb").read()
    for i in range(1, n + 1):
        with open(os.path.join(d, pattern % i), "wb") as f:
            f.write(data)
PY
}
# A run's area: a/METHOD-AREA, a fresh copy of p/AREA, with no state file.
# Written back before the clock starts, so no run pays for the writes of the one before it.
# shellcheck disable=SC2016  # the script written expands these when it runs
printf '#!/bin/sh\nrm -rf "a/$1" "a/$1.state"\ncp -a "p/${1##*-}" "a/$1"\nexec sync\n' > m/prepare
# The loops a sysop would write, each in one shell; the archive directory is $1.
cat > m/xargs <<'SH'
#!/bin/sh
find "$1" -name '*.ZIP' -print0 | xargs -0 -P 8 -n1 sh -c 'zip -q -d "$1" JUNK.TXT SPAM.NFO; zip -q "$1" NEST.TXT' sh
SH
cat > m/xargs-mixed <<'SH'
#!/bin/sh
find "$1" -type f -print0 | xargs -0 -P 8 -n1 sh -c 'case $1 in
  *.7Z) 7zz d -bso0 -bsp0 "$1" JUNK.TXT SPAM.NFO; 7zz a -bso0 -bsp0 "$1" NEST.TXT ;;
  *) zip -q -d "$1" JUNK.TXT SPAM.NFO; zip -q "$1" NEST.TXT ;;
esac' sh
SH
cat > m/seq <<'SH'
#!/bin/sh
for f in "$1"/*.ZIP; do zip -q -d "$f" JUNK.TXT SPAM.NFO; zip -q "$f" NEST.TXT; done
SH
chmod +x m/*
: > results
bad=0
run() {  # run MEASURE-ARGS...: the rounds, by bench_measure, into results
  "$measure" "$rounds" --no-peak --prepare m/prepare --out results "$@"
}
hb() { echo "$batch --setup setup --state a/$1.state -j $2 -r a/$1"; }  # hb NAME JOBS
check() {  # check: every area left in a/ holds only archives of KEEP1.TXT KEEP2.TXT NEST.TXT
  local area
  for area in a/*/; do
    python3 - "$area" <<'PY' || bad=$((bad + 1))
import os, re, subprocess, sys, zipfile
d, want, wrong = sys.argv[1], ["KEEP1.TXT", "KEEP2.TXT", "NEST.TXT"], 0
names = [n for n in os.listdir(d) if n.endswith((".ZIP", ".7Z"))]
for n in names:
    if n.endswith(".ZIP"):
        wrong += sorted(zipfile.ZipFile(os.path.join(d, n)).namelist()) != want
if any(n.endswith(".7Z") for n in names):
    out = subprocess.run(["7zz", "l", "-slt", "-an", "-ai!" + os.path.join(d, "*.7Z")],
                         capture_output=True, text=True).stdout
    for block in out.split("Listing archive: ")[1:]:
        members = re.findall(r"^Path = (.*)$", block, re.M)[1:]
        wrong += sorted(members) != want
if wrong:
    print(f"  END STATE WRONG: {wrong} of {len(names)} archives in {d}")
    sys.exit(1)
print(f"  end state checked: {len(names)} archives in {d}, each KEEP1.TXT KEEP2.TXT NEST.TXT")
PY
  done
  rm -rf a/*
}
floor_list() {  # floor_list NAME: each archive's two zip calls, started with no shell or lookup
  local i zip
  zip=$(command -v zip)
  for i in $(seq 1 "$count"); do
    echo "$zip -q -d a/$1/A$i.ZIP JUNK.TXT SPAM.NFO ; $zip -q a/$1/A$i.ZIP NEST.TXT"
  done > "m/$1.list"
}

want() { case ",$goals," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

half=$((count / 2))
if want 1 || want 2 || want 3; then pristine zip "$count" 0; fi
if want 4; then pristine mixed "$half" "$half"; fi
if want 1; then
  echo "== 1. small zips, -j 8 against the xargs loop"
  run --run batch8-zip "$(hb batch8-zip 8)" --run xargs8-zip "m/xargs a/xargs8-zip"
  check
fi
if want 2; then
  echo "== 2. small zips, -j $cores against the floor (the zips' own processor time / $cores)"
  # The zips' processor time both as the batch meets it, $cores at once, and one at a time:
  # the machine may make the same calls dearer or cheaper when every processor is busy.
  floor_list floor-zip
  floor_list floorN-zip
  run --run batchN-zip "$(hb batchN-zip "$cores")" --run floorN-zip "@$cores:m/floorN-zip.list" \
    --run floor-zip "@m/floor-zip.list"
  check
fi
if want 3; then
  echo "== 3. small zips, -j 1 against the sequential loop"
  run --run batch1-zip "$(hb batch1-zip 1)" --run seq-zip "m/seq a/seq-zip"
  check
fi
if want 4; then
  echo "== 4. half zips, half 7z, -j 8 against the xargs loop"
  run --run batch8-mixed "$(hb batch8-mixed 8)" --run xargs8-mixed "m/xargs-mixed a/xargs8-mixed"
  check
fi
rm -rf p/*

names=$max
for n in "${sizes[@]}"; do [ "$n" -le "$max" ] && names=$n; done
if want 5; then
echo "== 5. time per archive, -j 8"
# A small area runs several times a round (up to 10, and about 10,000 archives in all), so each
# size is timed over about as long as the next and a moment's drift weighs alike in each.
runs5=()
for n in "${sizes[@]}"; do
  [ "$n" -le "$max" ] || continue
  pristine "n$n" "$n" 0
  k=$((10000 / n)); [ $k -ge 1 ] || k=1; [ $k -le 10 ] || k=10
  runs5+=(--times "$k" --run "batch8-n$n" "$(hb "batch8-n$n" 8)")
  repeats="$repeats $n:$k"
  names=$n
done
if [ ${#runs5[@]} = 0 ]; then  # --max below the smallest size: that one area alone
  pristine "n$max" "$max" 0
  runs5=(--run "batch8-n$max" "$(hb "batch8-n$max" 8)")
  names=$max
fi
run "${runs5[@]}"
check
fi

if want 6; then
echo "== 6. hawklet-batch's own peak memory (VmHWM), $names names"
[ -d "p/n$names" ] || pristine "n$names" "$names" 0
cp -a "p/n$names" a/mem
rm -rf p/*
memory() {  # memory NAME OPTIONS...: one traced run over a/mem, the peak into results
  "$measure" 0 --out results --run "$1" "$batch --setup setup --state a/mem.state ${*:2} -r a/mem"
}
memory mem-first -j 8 > /dev/null
for _ in $(seq 1 "$rounds"); do
  memory mem-dry -j 8 -n
  memory mem-known -j 8
done > /dev/null
awk '$1 ~ /^mem-/ {p[$1] = p[$1] " " $6} END {for (k in p) print "  " k " peaks (KiB):" p[k]}' results
echo "  the state file: $(wc -l < a/mem.state) lines"
check
fi

if want 7; then
echo "== 7. the upload hook and a single hawklet"
mkdir a/h a/pl a/b
cp T.ZIP BASE.ZIP
cp "$build/HAWKLET.001" setup/zip/HAWKLET.CFG setup/zip/HAWKLET.DEL setup/zip/HAWKLET.LST a/h/
cp NEST.TXT a/h/ADVERT.TXT
cp NEST.TXT a/pl/NEST.TXT
printf '#!/bin/sh\ncd a/pl\nzip -q -d X.ZIP JUNK.TXT; zip -q -d X.ZIP SPAM.NFO; zip -q X.ZIP NEST.TXT\n' > m/plain
cat > m/restore <<'SH'
#!/bin/sh
case $1 in
  hawklet-one) cp BASE.ZIP a/h/X.ZIP ;;
  plain-one) cp BASE.ZIP a/pl/X.ZIP ;;
  batch-one) cp BASE.ZIP a/b/ONE.ZIP; rm -f a/b/state ;;
esac
exec sync
SH
chmod +x m/*
"$measure" "$single" --no-peak --prepare m/restore --out results --run hawklet-one "-C a/h $build/hawklet X.ZIP" \
  --run batch-one "$batch --setup setup --state a/b/state a/b/ONE.ZIP" --run plain-one m/plain
check
fi

# The table: the ratio of the minima and of the medians; a goal is met when the median ratio is.
echo
echo "| goal | measured (medians) | ratio min / median | goal | met |"
echo "| --- | --- | --- | --- | --- |"
awk -v bad="$bad" -v cores="$cores" -v count="$count" -v names="$names" -v repeats="$repeats" '
  { wmin[$1] = $2; wmed[$1] = $3; cmin[$1] = $4; cmed[$1] = $5; peaks[$1] = peaks[$1] " " $6 }
  function row(what, measured, rmin, rmed, goal, label) {
    printf "| %s | %s | %.2f / %.2f | %s | %s |\n", what, measured, rmin, rmed,
      label == "" ? goal " x" : label, rmed <= goal ? "yes" : "no"
  }
  function dur(s) { return s < 1 ? sprintf("%.1f ms", s * 1000) : sprintf("%.2f s", s) }
  function pair(what, a, b, goal, cpu) {
    if (!(a in wmed) || !(b in wmed)) return
    if (cpu) row(what, dur(cmed[a]) " / " dur(cmed[b]), cmin[a] / cmin[b], cmed[a] / cmed[b], goal)
    else row(what, dur(wmed[a]) " / " dur(wmed[b]), wmin[a] / wmin[b], wmed[a] / wmed[b], goal)
  }
  function floor(what, b, f, goal) {  # the batch wall against the floor f
    if (!(f in wmed) || !(b in wmed)) return
    row(what, dur(wmed[b]) " / " dur(cmed[f] / cores), wmin[b] / (cmin[f] / cores),
        wmed[b] / (cmed[f] / cores), goal)
  }
  function stats(s, v, n, i, j, t) {  # min and median of the numbers in s
    n = split(substr(s, 2), v, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) {
      t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    smin = v[1]; smed = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  END {
    z = count " small zips"
    pair(z ", -j 8, wall: hawklet-batch / the xargs loop", "batch8-zip", "xargs8-zip", 1.1)
    pair(z ", -j 8, processor time of the trees: the same", "batch8-zip", "xargs8-zip", 1.2, 1)
    b = "batchN-zip"
    floor(z ", -j " cores ", wall: hawklet-batch / the zips processor time over " cores ", the zips " cores " at once", b, "floorN-zip", 1.5)
    floor(z ", -j " cores ", the same, the zips one at a time", b, "floor-zip", 1.5)
    pair(z ", -j 1: hawklet-batch / the sequential loop", "batch1-zip", "seq-zip", 1.3)
    m = count " zips and 7z, half and half"
    pair(m ", -j 8, wall: hawklet-batch / the xargs loop", "batch8-mixed", "xargs8-mixed", 1.1)
    pair(m ", -j 8, processor time of the trees: the same", "batch8-mixed", "xargs8-mixed", 1.2, 1)
    lo_min = lo_med = 1e9; hi_min = hi_med = 0; measured = ""
    split(repeats, pairs, " ")
    for (i in pairs) { split(pairs[i], sk, ":"); times[sk[1]] = sk[2] }
    for (n = 1; n <= 10000000; n *= 10) {
      k = "batch8-n" n
      if (!(k in wmed)) continue
      t = (n in times) ? times[n] : 1
      pmin = wmin[k] / (n * t); pmed = wmed[k] / (n * t)
      if (pmin < lo_min) lo_min = pmin; if (pmin > hi_min) hi_min = pmin
      if (pmed < lo_med) lo_med = pmed; if (pmed > hi_med) hi_med = pmed
      measured = measured sprintf("%s%d: %.3f ms", measured == "" ? "" : ", ", n, pmed * 1000)
    }
    if (measured != "")
      row("time per archive, -j 8: slowest / fastest of the sizes", measured, hi_min / lo_min,
          hi_med / lo_med, 1.1)
    split("mem-first mem-dry mem-known", ks, " ")
    split("a first run|a dry run|a run over a state file of every name", say, "|")
    for (i = 1; i <= 3; i++) {
      if (!(ks[i] in peaks)) continue
      stats(peaks[ks[i]])
      row("own peak memory of hawklet-batch, " names " names, " say[i], sprintf("%.1f MiB", smed / 1024),
          smin / 16384, smed / 16384, 1, "16 MiB")
    }
    pair("upload hook: hawklet-batch on one zip / hawklet on it", "batch-one", "hawklet-one", 1.2)
    pair("hawklet X.ZIP / one sh script of the same three calls", "hawklet-one", "plain-one", 1.15)
    if (bad) print "| end states | " bad " areas WRONG, see above | | | no |"
  }' results
