#!/bin/bash
# hawklet-watch@.service as cmake --install puts it in: systemd-analyze verify passes with its
# hawklet-batch in place and fails without it; then the unit's own ExecStart line run as a user
# that is not root, over a root-owned setup root, with the state where StateDirectory= puts it.
# Parts this machine cannot run are skipped, and the test then ends 77 (Skipped), never Passed.
IMAGE=$2  # $1 and $3, the built programs, are not run: the installed ones are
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

# The watch as the unit runs it: first as the unit's own user (daemon stands in for hawklet),
# then with the guide's drop-in, as the user the uploads come from (nobody stands in for the
# FTP daemon's). Uploads are written by that user at 0644 into a folder of its own.
if [ "$(id -u)" != 0 ] || ! id nobody >/dev/null 2>&1 || ! id daemon >/dev/null 2>&1; then
  skip "running the watch as other users needs root (setpriv) and the users nobody and daemon"
  [ "$FAILURES" -eq 0 ] && [ "$SKIPPED" -gt 0 ] && { echo "$SKIPPED part(s) skipped"; exit 77; }
  finish
fi
chmod 755 "$SCRATCH"
root="$SCRATCH/etc-hawklet"
"$prefix/bin/hawklet-batch" --init "$root" > "$SCRATCH/init.log" 2>&1
check "--init writes the root-owned setup root" "0 0" "$? $(stat -c %u "$root/zip/HAWKLET.CFG")"
check "--init links the installed image" "$prefix/share/hawklet/HAWKLET.001" \
  "$(readlink "$root/zip/HAWKLET.001")"
# As the guide says: one ad in the setup root, for every type.
printf 'Visit our board.\r\n' > "$root/ADVERT.TXT"
chmod -R go-w "$root"
# What StateDirectory= gives the unit: its state folder, owned by the unit's user.
state_root="$SCRATCH/var-lib"
mkdir -p "$state_root/hawklet-watch"
chown nobody: "$area"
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
upload="$SCRATCH/upload"
mkdir -p "$upload" && chown nobody: "$upload"
as() { local user=$1; shift; setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups "$@"; }

watch_upload() {  # watch_upload USER NAME LOG: the unit's watch as USER, NAME uploaded by nobody
  chown -R "$1:" "$state_root/hawklet-watch"  # StateDirectory= follows User=
  # setpriv itself in the background (not a function), so $! is the watch.
  setpriv --reuid="$1" --regid="$(id -gn "$1")" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME=/nonexistent HAWKLET_SETUP="$root" "${argv[@]}" > "$3" 2>&1 &
  local watcher=$!
  # Uploads are sent once its inotify watch is in place.
  for _ in $(seq 1 100); do
    grep -qs '^inotify wd:' /proc/$watcher/fdinfo/* && break
    sleep 0.1
  done
  check "the watch as $1 is set up" "yes" "$(grep -qs '^inotify wd:' /proc/$watcher/fdinfo/* && echo yes)"
  as nobody sh -c "umask 022 && cd '$upload' && rm -f ./* && echo keep > GAME.EXE && echo junk > JUNK.TXT &&
    zip -q '$2' GAME.EXE JUNK.TXT && mv '$2' '$area/'"
  check "$2 is nobody's, 0644" "nobody 644" "$(stat -c '%U %a' "$area/$2")"
  for _ in $(seq 1 100); do
    grep -q "$2" "$3" && break
    sleep 0.1
  done
  kill -TERM $watcher
  wait $watcher
  check "the watch as $1 stops cleanly on SIGTERM" "0" "$?"
}

# The unit as shipped: another user's 0644 upload is no access, and the ad it cannot record
# in the root-owned setup root is said once.
watch_upload daemon FIRST.ZIP "$SCRATCH/watch-daemon.log"
check "as the unit's own user: no access" "1" "$(grep -c 'FIRST.ZIP: no access: permission denied' "$SCRATCH/watch-daemon.log")"
check "the ad it cannot record, said once" "1" "$(grep -c 'cannot be written' "$SCRATCH/watch-daemon.log")"
check "FIRST.ZIP untouched" "GAME.EXE JUNK.TXT " "$(unzip -Z1 "$area/FIRST.ZIP" | sort | tr '\n' ' ')"

# The setup's owner records the ad: the check writes that record and nothing else.
listing() { (cd "$root" && find . ! -path . -printf '%p %s %m %u\n' | sort); }
before=$(listing)
HAWKLET_SETUP="$root" "$prefix/bin/hawklet-batch" --check > "$SCRATCH/check.log" 2>&1
check "--check by the setup's owner records the ad" "0 1" "$? $(grep -c 'recorded now in' "$SCRATCH/check.log")"
check "--check wrote only the record" "$(printf '%s\n./hawklet-batch.ads 41 644 root\n' "$before" | sort)" \
  "$(listing)"
before=$(listing)

# The guide's drop-in: the unit runs as the user that owns the uploads.
dropin="$units/hawklet-watch@.service.d/owner.conf"
mkdir -p "$(dirname "$dropin")"
sed -n '\|^# /etc/systemd/system/hawklet-watch@.service.d/owner.conf$|,/^```$/p' \
  "$(dirname "$0")/../../doc/guide.md" | sed '$d' > "$dropin"
check "the drop-in from the guide" "[Service]|User=ftp|Group=ftp" \
  "$(grep -v '^#' "$dropin" | grep . | tr '\n' '|' | sed 's/|$//')"
if command -v systemd-analyze >/dev/null; then
  out=$(verify)
  check "systemd-analyze verify with the drop-in" "0 " "$? $out"
fi
# Here the uploads are nobody's.
sed -i 's/^User=ftp$/User=nobody/; s/^Group=ftp$/Group=nogroup/' "$dropin"
user=$(sed -n 's/^User=//p' "$dropin")
watch_upload "$user" GAME.ZIP "$SCRATCH/watch.log"
log="$SCRATCH/watch.log"
check "the upload's verdict" "1" "$(grep -c 'GAME.ZIP.*: done' "$log")"
check "the upload: junk gone, one ad in" "AD GAME.EXE " \
  "$(unzip -Z1 "$area/GAME.ZIP" | sed -E 's/^(NEST.TXT|HAWKNEST.NFO|VISIT.US)$/AD/' | sort | tr '\n' ' ')"
check "the archive keeps its owner and mode" "nobody 644" "$(stat -c '%U %a' "$area/GAME.ZIP")"
check "FIRST.ZIP, no access before, is done now" "1" "$(grep -c 'FIRST.ZIP.*: done' "$log")"
check "the state file and its lock in the state folder, the user's" "nobody nobody" \
  "$(stat -c %U "$state_root/hawklet-watch/watched.state" "$state_root/hawklet-watch/watched.state.lock" | tr '\n' ' ' | sed 's/ $//')"
check "the setup root as it was" "$before" "$(listing)"
check "nothing on standard error, no ad left unrecorded" "" "$(grep -i -e 'hawklet-batch:' -e 'cannot be written' "$log")"

[ "$FAILURES" -eq 0 ] && [ "$SKIPPED" -gt 0 ] && { echo "$SKIPPED part(s) skipped"; exit 77; }
finish
