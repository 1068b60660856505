#!/bin/bash
# hawklet-batch run as root beside a local user who may write one folder of the area: a table
# of what that user tries while the batch runs. Each case has an area of its own; the user is
# an unused uid (no account needed). After each: every archive's members (path, size, CRC by
# unzip's own listing) are as before or rightly done, nothing outside the area changed, and
# nothing new stays in the area.
#   batch_attacker_test.sh HAWKLET IMAGE BATCH
HAWKLET=$1
IMAGE=$2
BATCH=$3
. "$(dirname "$0")/lib.sh"

if [ "$(id -u)" != 0 ]; then
  skip "the batch runs as root beside another user: needs root"
  finish
fi
# Two uids nobody uses here: the uploader, and a second owner.
USER_ID=$(for u in $(seq 47000 47999); do getent passwd "$u" >/dev/null || { echo "$u"; break; }; done)
OTHER_ID=$((USER_ID + 1))
# A command as the user; started with & its $! is the user's process itself.
AS_USER="setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups"
chmod 711 "$SCRATCH"

ROOT="$SCRATCH/setup"
mkdir -p "$ROOT/zip"
printf 'zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > "$ROOT/zip/HAWKLET.CFG"
printf 'JUNK.TXT\r\n\r\n\r\n\r\n\r\n' > "$ROOT/zip/HAWKLET.DEL"
printf 'NEST.TXT\r\n\r\n\r\n\r\n\r\n' > "$ROOT/zip/HAWKLET.LST"
printf 'The ad.\r\n' > "$ROOT/zip/ADVERT.TXT"
cp "$IMAGE" "$ROOT/zip/HAWKLET.001"
mkdir -p "$SCRATCH/states"
PATH="$(dirname "$HAWKLET"):$PATH"
export PATH

# The members by unzip's listing: "PATH SIZE CRC", sorted.
listing() { unzip -Z -v "$1" 2>/dev/null | awk '
  /^Central directory entry #/ {if (p != "") print p, s, c; p = ""; next}
  /^  [^ ].*$/ && p == "" && NF == 1 {p = $1}
  /uncompressed size:/ {s = $NF}
  /32-bit CRC value/ {c = $NF}
  END {if (p != "") print p, s, c}' | LC_ALL=C sort; }
# The ad as a member: NEST.TXT, with ADVERT.TXT's size and CRC by unzip's own listing.
(mkdir "$SCRATCH/adref" && cd "$ROOT/zip" && zip -q -X "$SCRATCH/adref/ad.zip" ADVERT.TXT)
AD_MEMBER=$(listing "$SCRATCH/adref/ad.zip" | sed 's/^ADVERT.TXT /NEST.TXT /')
# "same" when the listing is the one before; "done" when it is that without JUNK.TXT and with
# the ad added; anything else is shown.
became() {  # became ARCHIVE LISTING-BEFORE
  local now
  now=$(listing "$1")
  if [ "$now" = "$2" ]; then echo same
  elif [ "$now" = "$(printf '%s\n%s\n' "$(grep -v '^JUNK.TXT ' <<< "$2")" "$AD_MEMBER" | LC_ALL=C sort)" ]; then echo "done"
  else echo "wrong: $(tr '\n' ' ' <<< "$now")"
  fi
}
# A folder as names, kinds, owners, modes and content sums: what must not change.
digest() { (cd "$1" && find . -printf '%p %y %u:%g %m\n' | LC_ALL=C sort; find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum); }
# The names in an area with kinds and owners (not sums: processed archives change).
names_in() { (cd "$1" && find . -printf '%p %y %u:%g\n' | LC_ALL=C sort); }
# A root-owned stand-in for a system folder, each file a zip with junk (so a batch reaching it
# would change it) under the names the uploader's folder has.
standin() {  # standin FOLDER NAMES...
  local folder=$1 name
  shift
  mkdir -p "$folder"
  for name in "$@"; do keep_junk_zip "$folder/$name" "root's $name"; done
  chmod 600 "$folder"/*
  chmod 700 "$folder"
}
run_batch() { "$BATCH" --setup "$ROOT" --hawklet "$HAWKLET" "$@"; }

# --- 1. The folder swap raced with a loop of renames: the uploader's folder d and a link to a
# root folder trade places as fast as the user can while the batch works on d's archives.
AREA="$SCRATCH/race"
mkdir -p "$AREA/up/d"
names=$(seq -f 'R%03g.ZIP' 1 300)
for n in $names; do keep_junk_zip "$AREA/up/d/$n" "kept $n"; done
declare -A BEFORE
for n in $names; do BEFORE[$n]=$(listing "$AREA/up/d/$n"); done
chown -R "$USER_ID:$USER_ID" "$AREA/up"
STANDIN="$SCRATCH/standin-race"
# shellcheck disable=SC2086  # one argument a name
standin "$STANDIN" $names
standin_before=$(digest "$STANDIN")
# shellcheck disable=SC2016  # the user's own shell expands its arguments
$AS_USER sh -c 'cd "$1" && while :; do mv d d.x; ln -s "$2" d; rm d; mv d.x d; done 2>/dev/null' sh "$AREA/up" "$STANDIN" &
looper=$!
# Each run takes what earlier ones could not reach; a hundred runs or until all are done.
runs=0
for _ in $(seq 1 100); do
  run_batch --state "$SCRATCH/states/race.state" -j 4 -r "$AREA" > "$SCRATCH/race.log" 2>&1
  runs=$((runs + 1))
  [ "$(grep -c ': unchanged since processed' "$SCRATCH/race.log")" -ge 300 ] && break
done
kill $looper; wait $looper 2>/dev/null
# The loop's last rename may still be under way: d is put back once the user runs nothing.
for i in $(seq 1 100); do pgrep -u "$USER_ID" > /dev/null || break; sleep 0.05; done
[ -L "$AREA/up/d" ] && rm "$AREA/up/d"
[ -d "$AREA/up/d.x" ] && mv -T "$AREA/up/d.x" "$AREA/up/d"
check "race: the root folder untouched after $runs runs" "$standin_before" "$(digest "$STANDIN")"
wrong="" done=0
for n in $names; do
  case $(became "$AREA/up/d/$n" "${BEFORE[$n]}") in
    done) done=$((done + 1)) ;; same) ;; *) wrong+="$n: $(became "$AREA/up/d/$n" "${BEFORE[$n]}"); " ;;
  esac
done
check "race: every upload as it was or rightly done" "" "$wrong"
check "race: some uploads were done despite the swaps" yes "$([ "$done" -gt 0 ] && echo yes || echo "no: $done")"
check "race: nothing of the batch's left in the area" "" "$(work_left "$AREA")"
check "race: the state's folder holds no upload" "" \
  "$(find "$SCRATCH/states" -name 'R*.ZIP' -o -name 'a.zip' | head -3)"

# --- 2. The swap after the walk, timed by inotify: once the batch makes its private folder in
# the area (its walk done, its first archive begun), the uploader swaps folder d for a link to
# a root-only folder holding an archive of the same name. With one worker and thirty archives
# beside it, d's archive nearly always comes after the swap.
cc -O2 -o "$SCRATCH/swap_on_create" "$(dirname "$0")/swap_on_create.c" || fail "the swap helper does not build"
AREA="$SCRATCH/after-walk"
mkdir -p "$AREA/up/d"
for i in $(seq -w 1 30); do keep_junk_zip "$AREA/X$i.ZIP" "x $i"; done
keep_junk_zip "$AREA/up/d/BACKUP.ZIP" "the user's backup"
backup_before=$(listing "$AREA/up/d/BACKUP.ZIP")
chown -R "$USER_ID:$USER_ID" "$AREA/up"
ROOTONLY="$SCRATCH/rootonly"
standin "$ROOTONLY" BACKUP.ZIP
rootonly_before=$(digest "$ROOTONLY")
$AS_USER "$SCRATCH/swap_on_create" "$AREA" .hawklet- "$AREA/up/d" "$ROOTONLY" > "$SCRATCH/swap.out" 2>&1 &
swapper=$!
for i in $(seq 1 100); do grep -q watching "$SCRATCH/swap.out" && break; sleep 0.05; done
# One worker: FIRST.ZIP or BACKUP.ZIP opens the private folder, the other comes after the swap.
run_batch --state "$SCRATCH/states/after.state" -j 1 --json -r "$AREA" > "$SCRATCH/after.json" 2>&1
wait $swapper
check "after the walk: the swap happened during the run" swapped "$(tail -1 "$SCRATCH/swap.out")"
check "after the walk: the root-only folder untouched, no work folder in it" "$rootonly_before" "$(digest "$ROOTONLY")"
check "after the walk: the user's backup as it was or rightly done" yes \
  "$(case $(became "$AREA/up/d.real/BACKUP.ZIP" "$backup_before") in same|done) echo yes ;; *) became "$AREA/up/d.real/BACKUP.ZIP" "$backup_before" ;; esac)"
check "after the walk: every other archive done" 30 "$(grep -c '"path":"[^"]*/X[0-9]*.ZIP".*"verdict":"done"' "$SCRATCH/after.json")"
check "after the walk: nothing of the batch's left in the area" "" "$(work_left "$AREA")"

# --- 3. Squatted work names: the user makes the names earlier batches worked under, and
# uploads one named like them; processing goes on and the upload is processed.
AREA="$SCRATCH/squat"
mkdir -p "$AREA/up"
chmod 1777 "$AREA"
keep_junk_zip "$AREA/up/PLAIN.ZIP" plain
keep_junk_zip "$AREA/up/.hawklet-x.zip" "named like the batch's"
chown -R "$USER_ID:$USER_ID" "$AREA/up"
$AS_USER mkdir "$AREA/.hawklet-work" "$AREA/.hawklet-work-0" "$AREA/up/.hawklet-work"
plain_before=$(listing "$AREA/up/PLAIN.ZIP")
hidden_before=$(listing "$AREA/up/.hawklet-x.zip")
names_before=$(names_in "$AREA")
run_batch --state "$SCRATCH/states/squat.state" -r "$AREA" > "$SCRATCH/squat.log" 2>&1
check "squatted names: exit 0" 0 "$?"
check "squatted names: both uploads done" "done done" \
  "$(became "$AREA/up/PLAIN.ZIP" "$plain_before") $(became "$AREA/up/.hawklet-x.zip" "$hidden_before")"
check "squatted names: the area's names as before" "$names_before" "$(names_in "$AREA")"
run_batch --state "$SCRATCH/states/squat.state" -n -r "$AREA" > "$SCRATCH/squat-dry.log" 2>&1
check "squatted names: a dry run writes nothing into the area" "$names_before" "$(names_in "$AREA")"

# --- 4. Sixty uploads held under shared locks by the user, under --watch: each is processed
# all the same, and a new upload is processed promptly.
AREA="$SCRATCH/held"
mkdir -p "$AREA/up"
for i in $(seq -w 1 60); do keep_junk_zip "$AREA/up/H$i.ZIP" "held $i"; done
chown -R "$USER_ID:$USER_ID" "$AREA/up"
chmod 644 "$AREA"/up/*.ZIP
holders=()
for i in $(seq -w 1 60); do
  # The lock's holder is the process started, so that killing it lets the lock go.
  # shellcheck disable=SC2016  # the user's own shell expands its arguments
  $AS_USER sh -c 'exec 9< "$1" && flock -s 9 && exec sleep 300' sh "$AREA/up/H$i.ZIP" &
  holders+=($!)
done
for i in $(seq 1 100); do [ "$(grep -c ' FLOCK .* READ ' /proc/locks)" -ge 60 ] && break; sleep 0.05; done
"$BATCH" --setup "$ROOT" --hawklet "$HAWKLET" --state "$SCRATCH/states/held.state" -j 2 --quiet 0.3 \
  --watch "$AREA/up" > "$SCRATCH/held.log" 2>&1 &
watcher=$!
for i in $(seq 1 300); do [ "$(grep -c ': done' "$SCRATCH/held.log")" -ge 60 ] && break; sleep 0.1; done
check "held locks: the 60 held uploads processed" 60 "$(grep -c ': done' "$SCRATCH/held.log")"
mkdir "$SCRATCH/stage"
keep_junk_zip "$SCRATCH/stage/NEW.ZIP" new
new_before=$(listing "$SCRATCH/stage/NEW.ZIP")
chown -R "$USER_ID:$USER_ID" "$SCRATCH/stage"
start=$(date +%s%N)
$AS_USER mv "$SCRATCH/stage/NEW.ZIP" "$AREA/up/NEW.ZIP"
for i in $(seq 1 200); do grep -q 'NEW.ZIP: done' "$SCRATCH/held.log" && break; sleep 0.05; done
took=$((($(date +%s%N) - start) / 1000000))
check "held locks: a new upload done within 3 s" yes "$([ "$took" -lt 3000 ] && grep -q 'NEW.ZIP: done' "$SCRATCH/held.log" && echo yes || echo "no: $took ms")"
kill -TERM $watcher; wait $watcher
for p in "${holders[@]}"; do kill "$p" 2>/dev/null; done
wait 2>/dev/null
check "held locks: the new upload rightly done" "done" "$(became "$AREA/up/NEW.ZIP" "$new_before")"
check "held locks: nothing of the batch's left in the area after the watch" "" "$(work_left "$AREA")"

# --- 5. Protected hard links: a batch run by the folder's owner may read an upload of another
# user and write its folder, but the kernel will not link it: it works on a copy.
if [ "$(cat /proc/sys/fs/protected_hardlinks 2>/dev/null)" != 1 ]; then
  skip "protected hard links are off here"
else
  AREA="$SCRATCH/copy"
  mkdir -p "$AREA/pub" "$SCRATCH/batchuser"
  keep_junk_zip "$AREA/pub/THEIRS.ZIP" theirs
  theirs_before=$(listing "$AREA/pub/THEIRS.ZIP")
  chown "$OTHER_ID:$OTHER_ID" "$AREA/pub/THEIRS.ZIP"
  chmod 644 "$AREA/pub/THEIRS.ZIP"
  cp -r "$ROOT" "$SCRATCH/batchuser/setup"
  chown -R "$USER_ID:$USER_ID" "$AREA/pub" "$SCRATCH/batchuser"
  chown "$OTHER_ID:$OTHER_ID" "$AREA/pub/THEIRS.ZIP"
  names_before=$(names_in "$AREA" | sed 's/ [0-9:]*$//')
  $AS_USER "$BATCH" --setup "$SCRATCH/batchuser/setup" --hawklet "$HAWKLET" \
    --state "$SCRATCH/batchuser/s.state" "$AREA/pub/THEIRS.ZIP" > "$SCRATCH/copy.log" 2>&1
  check "protected links: done, exit 0" "0 1" "$? $(grep -c 'THEIRS.ZIP: done' "$SCRATCH/copy.log")"
  check "protected links: rightly done" "done" "$(became "$AREA/pub/THEIRS.ZIP" "$theirs_before")"
  check "protected links: nothing new left in the folder" "$names_before" "$(names_in "$AREA" | sed 's/ [0-9:]*$//')"
fi


# --- 6. Links the user plants where the operator's own paths lead: the state file in a folder
# the user may write, made a link to a root-only file (or to a name not there yet), and an
# archive named on the command line (the upload hook) through a folder the user made a link.
AREA="$SCRATCH/planted"
mkdir -p "$AREA/up" "$SCRATCH/userstate"
keep_junk_zip "$AREA/up/UP.ZIP" up
STANDIN="$SCRATCH/standin-planted"
standin "$STANDIN" BACKUP.ZIP shadow
chown -R "$USER_ID:$USER_ID" "$AREA/up" "$SCRATCH/userstate"
standin_before=$(digest "$STANDIN")
$AS_USER ln -s "$STANDIN/shadow" "$SCRATCH/userstate/a.state"
$AS_USER ln -s "$STANDIN/NEW" "$SCRATCH/userstate/b.state"
for state in a b; do
  run_batch --state "$SCRATCH/userstate/$state.state" -r "$AREA" > "$SCRATCH/planted.log" 2>&1
  check "planted: the state file as the user's link ($state): a setup problem" "2 1" \
    "$? $(grep -c 'a link another user owns' "$SCRATCH/planted.log")"
done
run_batch --state "$SCRATCH/userstate/c.state" -r "$AREA" > "$SCRATCH/planted.log" 2>&1
check "planted: the user's own folder takes no state file" "2 1" \
  "$? $(grep -c 'may be changed by the user who owns it' "$SCRATCH/planted.log")"
mkdir -m 1777 "$SCRATCH/shared"
run_batch --state "$SCRATCH/shared/c.state" -r "$AREA" > "$SCRATCH/planted.log" 2>&1
check "planted: a sticky folder of root's takes the state file" "0" "$?"
chmod 0777 "$SCRATCH/shared"
run_batch --state "$SCRATCH/shared/d.state" -r "$AREA" > "$SCRATCH/planted.log" 2>&1
check "planted: a folder others may write takes no state file" "2 1" \
  "$? $(grep -c 'may be changed by other users' "$SCRATCH/planted.log")"
$AS_USER ln -s "$STANDIN" "$AREA/up/d"
run_batch --state "$SCRATCH/states/planted.state" "$AREA/up/d/BACKUP.ZIP" > "$SCRATCH/planted.log" 2>&1
check "planted: a named archive through the user's link: refused" "1 1" \
  "$? $(grep -c 'BACKUP.ZIP: not an archive: reached through .*/up/d, a link another user owns' "$SCRATCH/planted.log")"
run_batch --state "$SCRATCH/states/planted.state" -r "$AREA/up/d" > "$SCRATCH/planted.log" 2>&1
check "planted: a walk through the user's link: not walked" "1" \
  "$(grep -c 'cannot read the directory .*/up/d: reached through' "$SCRATCH/planted.log")"
check "planted: the root folder untouched" "$standin_before" "$(digest "$STANDIN")"
check "planted: nothing made in the root folder" "" "$(find "$STANDIN" -newer "$SCRATCH/planted" -name '*.lock')"

finish
