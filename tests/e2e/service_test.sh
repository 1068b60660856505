#!/bin/bash
# hawklet-watch@.service as cmake --install puts it in: systemd-analyze verify passes with its
# hawklet-batch in place and fails without it; then the unit's own ExecStart line run as a user
# that is not root, over a root-owned setup root, with the state where StateDirectory= puts it.
# Parts this machine cannot run are skipped, and the test then ends 77 (Skipped), never Passed.
HAWKLET=$1
IMAGE=$2
BATCH=$3
. "$(dirname "$0")/lib.sh"
BUILD=$HAWKLET_BUILD
SKIPPED=0
skip() { echo "skip: $*"; SKIPPED=$((SKIPPED + 1)); }

prefix="$SCRATCH/prefix"
cmake --install "$BUILD" --prefix "$prefix" > "$SCRATCH/install.log" 2>&1
check "cmake --install" "0" "$?"
units="$prefix/lib/systemd/system"
unit="$units/hawklet-watch@.service"
check "the unit is installed under the prefix" "yes" "$([ -f "$unit" ] && echo yes)"
check "ExecStart names the installed hawklet-batch" "$prefix/bin/hawklet-batch" \
  "$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unit")"

area="$SCRATCH/area/up loads"   # a blank, so the escaping is exercised
mkdir -p "$area"
if ! command -v systemd-analyze >/dev/null; then
  skip "systemd-analyze is not here"
else
  instance="hawklet-watch@$(systemd-escape --path "$area").service"
  verify() { MANPATH="$prefix/share/man" systemd-analyze verify "$units/$instance" 2>&1; }
  out=$(verify)
  check "systemd-analyze verify $instance" "0 " "$? $out"
  mv "$prefix/bin/hawklet-batch" "$prefix/bin/hawklet-batch.away"
  out=$(verify)
  check "verify fails with hawklet-batch missing" "1 1" \
    "$? $(grep -c 'hawklet-batch is not executable' <<< "$out")"
  mv "$prefix/bin/hawklet-batch.away" "$prefix/bin/hawklet-batch"
fi

# The watch as the unit runs it, by a user that is not root.
if [ "$(id -u)" != 0 ] || ! id nobody >/dev/null 2>&1; then
  skip "running the watch as another user needs root (setpriv) and the user nobody"
  [ "$FAILURES" -eq 0 ] && [ "$SKIPPED" -gt 0 ] && { echo "$SKIPPED part(s) skipped"; exit 77; }
  finish
fi
chmod 755 "$SCRATCH"
root="$SCRATCH/etc-hawklet"
"$prefix/bin/hawklet-batch" --init "$root" > "$SCRATCH/init.log" 2>&1
check "--init writes the root-owned setup root" "0 0" "$? $(stat -c %u "$root/zip/HAWKLET.CFG")"
check "--init links the installed image" "$prefix/share/hawklet/HAWKLET.001" \
  "$(readlink "$root/zip/HAWKLET.001")"
for folder in "$root"/*/; do printf 'Visit our board.\r\n' > "$folder/ADVERT.TXT"; done
chmod -R go-w "$root"
before=$(cd "$root" && find . -printf '%p %s %m %u\n' | sort)
# What StateDirectory= and the operator's chown give the unit: its state folder and the area.
state_root="$SCRATCH/var-lib"
mkdir -p "$state_root/hawklet-watch"
chown nobody: "$state_root/hawklet-watch" "$area"
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a words <<< "$exec_line"
argv=()
for w in "${words[@]}"; do
  w=${w//%f/$area}
  w=${w//%S/$state_root}
  w=${w//%i/watched}
  argv+=("$w")
done
check "ExecStart watches the area with the state in StateDirectory" \
  "--watch $area --state $state_root/hawklet-watch/watched.state" "${argv[*]:1}"
log="$SCRATCH/watch.log"
setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME=/nonexistent HAWKLET_SETUP="$root" "${argv[@]}" > "$log" 2>&1 &
watcher=$!
# Uploads are sent once its inotify watch is in place.
for _ in $(seq 1 100); do
  grep -qs '^inotify wd:' /proc/$watcher/fdinfo/* && break
  sleep 0.1
done
check "the watch is set up" "yes" "$(grep -qs '^inotify wd:' /proc/$watcher/fdinfo/* && echo yes)"
upload="$SCRATCH/upload"
mkdir -p "$upload" && chown nobody: "$upload"
setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups sh -c \
  "cd '$upload' && echo keep > GAME.EXE && echo junk > JUNK.TXT && zip -q GAME.ZIP GAME.EXE JUNK.TXT && mv GAME.ZIP '$area/'"
for _ in $(seq 1 100); do
  grep -q 'GAME.ZIP' "$log" && break
  sleep 0.1
done
kill -TERM $watcher
wait $watcher
check "the watch stops cleanly on SIGTERM" "0" "$?"
check "the upload's verdict" "1" "$(grep -c 'GAME.ZIP.*: done' "$log")"
check "the upload: junk gone, one ad in" "AD GAME.EXE " \
  "$(unzip -Z1 "$area/GAME.ZIP" | sed -E 's/^(NEST.TXT|HAWKNEST.NFO|VISIT.US)$/AD/' | sort | tr '\n' ' ')"
check "the archive keeps its owner" "nobody" "$(stat -c %U "$area/GAME.ZIP")"
check "the state file and its lock in the state folder, the user's" "nobody nobody" \
  "$(stat -c %U "$state_root/hawklet-watch/watched.state" "$state_root/hawklet-watch/watched.state.lock" | tr '\n' ' ' | sed 's/ $//')"
check "the setup root as it was" "$before" "$(cd "$root" && find . -printf '%p %s %m %u\n' | sort)"
check "nothing on standard error" "" "$(grep -i 'hawklet-batch:' "$log")"

[ "$FAILURES" -eq 0 ] && [ "$SKIPPED" -gt 0 ] && { echo "$SKIPPED part(s) skipped"; exit 77; }
finish
