#!/bin/bash
# hawklet-batch end to end, the behaviours a board relies on, a table each: the verdict after
# an archiver that did nothing or too much; owner and group put back when run as root; --watch
# with -r, an upload written in parts, a failing upload, the same upload twice; first use with
# the default setup root; truncated uploads left byte for byte.
# The verdicts' names are checked only where they are the point; elsewhere "a failure, not
# done, exit status 1" and the archive's bytes.
#   batch_behaviour_test.sh HAWKLET IMAGE BATCH
IMAGE=$2  # $1, hawklet, is not run: the batch processes an archive itself
BATCH=$3
. "$(dirname "$0")/lib.sh"

# Cases today's hawklet-batch gets wrong and its rework must get right: they run, and their
# result is printed as "pending" without failing the script. Take a case off once it passes.
pending_rework=()

# One case: its checks go through expect; a pending case's failures are reported, not counted.
CASE="" CASE_FAILURES=0 SKIPPED=0
begin_case() { CASE=$1 CASE_FAILURES=0; }
is_pending() { local p; for p in "${pending_rework[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }
expect() {  # expect DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $CASE: $1"
  elif is_pending "$CASE"; then
    echo "pending: $CASE: $1: expected [$2], got [$3]"
    CASE_FAILURES=$((CASE_FAILURES + 1))
  else
    fail "$CASE: $1: expected [$2], got [$3]"
  fi
}
end_case() {
  if is_pending "$CASE"; then
    if [ "$CASE_FAILURES" -eq 0 ]; then
      echo "pending: $CASE passes now: take it off pending_rework"
    else
      echo "pending: $CASE ($CASE_FAILURES check(s) wait for the rework)"
    fi
  fi
}

export TMPDIR="$SCRATCH/tmp"
mkdir -p "$TMPDIR"
ROOT="$SCRATCH/setup"
"$BATCH" --init "$ROOT" > "$SCRATCH/init.log" 2>&1 || { cat "$SCRATCH/init.log"; fail "--init"; finish; }
# Each folder whole on its own, as zip_root copies one folder as a root of its own.
for type in zip 7z arj lha arc; do
  printf 'The ad.\r\n' > "$ROOT/$type/ADVERT.TXT"
  cp "$ROOT/HAWKLET.LST" "$ROOT/HAWKLET.DEL" "$ROOT/$type/"
done
ADS='NEST.TXT|HAWKNEST.NFO|VISIT.US'

make_archive() {  # make_archive TYPE PATH: KEEP.TXT, JUNK.TXT and SPAM.NFO in it
  local dir
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  (cd "$dir" && echo wanted > KEEP.TXT && echo junk > JUNK.TXT && echo spam > SPAM.NFO &&
    case "$1" in
      zip) zip -q a.zip KEEP.TXT JUNK.TXT SPAM.NFO && mv a.zip out ;;
      7z) 7zz a -bso0 -bsp0 a.7z KEEP.TXT JUNK.TXT SPAM.NFO && mv a.7z out ;;
      arj) arj a -y a.arj KEEP.TXT JUNK.TXT SPAM.NFO > /dev/null && mv a.arj out ;;
      lha) lha aq a.lzh KEEP.TXT JUNK.TXT SPAM.NFO && mv a.lzh out ;;
      arc) arc a a.arc KEEP.TXT JUNK.TXT SPAM.NFO > /dev/null && mv a.arc out ;;
    esac)
  mv "$dir/out" "$2"
  rm -rf "$dir"
}
# "ok" when a zip holds KEEP.TXT, exactly one ad and no junk.
right_zip() {
  local list
  list=$(unzip -Z1 "$1" 2>/dev/null)
  [ "$(grep -Ecx "$ADS" <<< "$list")" = 1 ] && [ "$(grep -Ecx 'JUNK.TXT|SPAM.NFO' <<< "$list")" = 0 ] &&
    [ "$(grep -cx KEEP.TXT <<< "$list")" = 1 ] && echo ok || echo "holds: $(tr '\n' ' ' <<< "$list")"
}
# The verdict names of a --json run, one a line: "PATH VERDICT".
verdicts() { perl -CS -MJSON::PP -ne '$o = decode_json($_); print "$o->{path} $o->{verdict}\n" if exists $o->{path}' "$@"; }
failed_of() { perl -CS -MJSON::PP -ne '$o = decode_json($_); print $o->{failed} ? "failed" : "ok" if exists $o->{path}' "$@"; }
# A setup root of zip/ alone, its HAWKLET.CFG as given.
zip_root() {  # zip_root DIR ADD-COMMAND DELETE-COMMAND
  rm -rf "$1"
  mkdir -p "$1"
  cp -r "$ROOT/zip" "$1/"
  printf '%s\r\n%s\r\nADVERT.TXT\r\n' "$2" "$3" > "$1/zip/HAWKLET.CFG"
}

# --- After the run: the archiver did nothing, or too much. Never done; a failure, status 1.
# The helper runs the configured archiver, then what its case adds: HELPER MODE zip -q ARCHIVE ENTRY.
export HELPER="$SCRATCH/helper.sh"
cat > "$HELPER" <<'SH'
#!/bin/sh
mode=$1
shift
for last; do archive=$entry entry=$last; done
"$@" || exit
case $mode in
  two-ads)
    other=VISIT.US
    [ "$entry" = VISIT.US ] && other=NEST.TXT
    cp "$entry" "$other" && zip -q "$archive" "$other"
    rm -f "$other" ;;
  extra) echo extra > EXTRA.TXT && zip -q "$archive" EXTRA.TXT; rm -f EXTRA.TXT ;;
  remove) rm -f "$archive" ;;
esac
SH
chmod +x "$HELPER"
mkdir -p "$SCRATCH/after"
# case^add command^delete command^verdict
while IFS='^' read -r name add delete want; do
  begin_case "after-run:$name"
  make_archive zip "$SCRATCH/after/$name.ZIP"
  cp "$SCRATCH/after/$name.ZIP" "$SCRATCH/after/saved"
  zip_root "$SCRATCH/after-root" "$add" "$delete"
  "$BATCH" --setup "$SCRATCH/after-root" --state "$SCRATCH/after.state" --json \
    "$SCRATCH/after/$name.ZIP" > "$SCRATCH/after.json" 2>&1
  status=$?
  verdict=$(verdicts "$SCRATCH/after.json" | awk '{print $NF}')
  expect "exit status 1" "1" "$status"
  expect "a failure" "failed" "$(failed_of "$SCRATCH/after.json")"
  expect "not done" "yes" "$([ "$verdict" != "done" ] && echo yes || echo "no: $verdict")"
  expect "the verdict" "$want" "$verdict"
  end_case
  begin_case "after-run:$name:left-as-it-was"
  expect "the archive byte for byte" "same" \
    "$(cmp -s "$SCRATCH/after/saved" "$SCRATCH/after/$name.ZIP" && echo same || echo changed)"
  end_case
done <<'TABLE'
add-does-nothing^true^zip -q -d^archiver-failed
delete-does-nothing^zip -q^true^archiver-failed
add-puts-two-ads^$HELPER two-ads zip -q^zip -q -d^archiver-failed
add-puts-an-extra-member^$HELPER extra zip -q^zip -q -d^archiver-failed
add-removes-the-archive^$HELPER remove zip -q^zip -q -d^archiver-failed
TABLE

# --- Owner and group put back: root processes files another user owns.
# owner:group^mode
begin_case "owner-and-group"
if [ "$(id -u)" != 0 ]; then
  echo "skip: $CASE: needs root (chown to another user)"
  SKIPPED=$((SKIPPED + 1))
else
  mkdir -p "$SCRATCH/owned"
  while IFS='^' read -r owner mode; do
    file="$SCRATCH/owned/O${owner%%:*}-$mode.ZIP"
    make_archive zip "$file"
    chown "$owner" "$file"
    chmod "$mode" "$file"
    "$BATCH" --setup "$ROOT" --state "$SCRATCH/owned.state" "$file" > "$SCRATCH/owned.log" 2>&1
    expect "$owner $mode: exit status 0, one ad, no junk" "0 ok" "$? $(right_zip "$file")"
    expect "$owner $mode: owner, group and mode kept" "${owner/:/ } $mode" "$(stat -c '%u %g %a' "$file")"
  done <<'TABLE'
12345:12345^640
12345:0^604
0:12345^660
TABLE
fi
end_case

# --- First use with the default setup root: --init into ~/.config/hawklet, then runs
# without --setup find it there and keep their state there.
begin_case "first-use"
(
  export HOME="$SCRATCH/home"
  unset XDG_CONFIG_HOME HAWKLET_SETUP
  mkdir -p "$HOME" "$SCRATCH/first"
  make_archive zip "$SCRATCH/first/FIRST.ZIP"
  "$BATCH" --init "$HOME/.config/hawklet" > "$SCRATCH/first-init.log" 2>&1
  echo "init $?"
  for type in "$HOME/.config/hawklet"/*/; do printf 'The ad.\r\n' > "$type/ADVERT.TXT"; done
  "$BATCH" --json "$SCRATCH/first/FIRST.ZIP" > "$SCRATCH/first1.json" 2>&1
  echo "first $? $(verdicts "$SCRATCH/first1.json" | awk '{print $NF}') $(right_zip "$SCRATCH/first/FIRST.ZIP")"
  echo "state $([ -s "$HOME/.config/hawklet/hawklet-batch.state" ] && echo kept || echo missing)"
  cp "$SCRATCH/first/FIRST.ZIP" "$SCRATCH/first.saved"
  "$BATCH" --json "$SCRATCH/first/FIRST.ZIP" > "$SCRATCH/first2.json" 2>&1
  echo "second $? $(failed_of "$SCRATCH/first2.json") $(verdicts "$SCRATCH/first2.json" | awk '$NF == "done" {print "done again"}')"
  cmp -s "$SCRATCH/first.saved" "$SCRATCH/first/FIRST.ZIP" && echo "second left it" || echo "second changed it"
) > "$SCRATCH/first.out"
expect "--init into the default root" "init 0" "$(sed -n 1p "$SCRATCH/first.out")"
expect "the first run: done, one ad" "first 0 done ok" "$(sed -n 2p "$SCRATCH/first.out")"
expect "the state file in the default root" "state kept" "$(sed -n 3p "$SCRATCH/first.out")"
expect "the second run: status 0, no failure, not processed again" "second 0 ok " "$(sed -n 4p "$SCRATCH/first.out")"
expect "the second run: the archive byte for byte" "second left it" "$(sed -n 5p "$SCRATCH/first.out")"
end_case

# --- Truncated uploads: a failure, never done, and the archive byte for byte as it came.
mkdir -p "$SCRATCH/cut"
for type in zip 7z lha arj arc; do
  begin_case "truncated:$type"
  file="$SCRATCH/cut/CUT.${type^^}"
  [ "$type" = lha ] && file="$SCRATCH/cut/CUT.LZH"
  make_archive "$type" "$SCRATCH/cut/whole"
  head -c $(($(stat -c %s "$SCRATCH/cut/whole") * 2 / 3)) "$SCRATCH/cut/whole" > "$file"
  rm "$SCRATCH/cut/whole"
  cp "$file" "$SCRATCH/cut/saved"
  "$BATCH" --setup "$ROOT" --state "$SCRATCH/cut.state" --json "$file" > "$SCRATCH/cut.json" 2>&1
  status=$?
  verdict=$(verdicts "$SCRATCH/cut.json" | awk '{print $NF}')
  expect "exit status 1" "1" "$status"
  expect "a failure, not done" "failed yes" \
    "$(failed_of "$SCRATCH/cut.json") $([ "$verdict" != "done" ] && echo yes || echo "no: $verdict")"
  expect "the archive byte for byte" "same" "$(cmp -s "$SCRATCH/cut/saved" "$file" && echo same || echo changed)"
  expect "nothing else left beside it" "$(basename "$file") saved" "$(names "$SCRATCH/cut" ! -name '.*' | tr '\n' ' ' | sed 's/ $//')"
  rm -f "$SCRATCH/cut"/*
  end_case
done

# --- --watch with -r, one job so that uploads are taken in the order they came. Each step
# ends with a sentinel upload whose verdict shows that what came before it was looked at.
WATCHED="$SCRATCH/uploads"
mkdir -p "$WATCHED/old"
make_archive zip "$SCRATCH/TEMPLATE.ZIP"
# A short quiet interval: the uploads here are written whole, or closed by the test itself.
"$BATCH" --setup "$ROOT" --state "$SCRATCH/watch.state" -j 1 -r --settle 0.5 --watch "$WATCHED" > "$SCRATCH/watch.log" 2>&1 &
watcher=$!
# The verdict lines so far of the names given, times dropped, sorted.
watch_lines() {
  local name
  for name in "$@"; do grep -F "$WATCHED/$name: " "$SCRATCH/watch.log"; done | sed 's/ ([0-9.]* s)\(: .*\)\{0,1\}$//' | LC_ALL=C sort
}
SENTINELS=0
sentinel() {  # uploads a sentinel and waits up to 10 s for its verdict
  local name i
  SENTINELS=$((SENTINELS + 1))
  name="SENTINEL$SENTINELS.ZIP"
  cp "$SCRATCH/TEMPLATE.ZIP" "$SCRATCH/$name" && mv "$SCRATCH/$name" "$WATCHED/$name"
  for i in $(seq 1 100); do
    grep -qF "$WATCHED/$name: " "$SCRATCH/watch.log" && return 0
    sleep 0.1
  done
  fail "watch: no verdict for $name"
}
wait_for_watches $watcher 2  # both folders

begin_case "watch:recursive"
mkdir -p "$WATCHED/new/deeper"
cp "$SCRATCH/TEMPLATE.ZIP" "$WATCHED/old/IN-OLD.ZIP"
cp "$SCRATCH/TEMPLATE.ZIP" "$WATCHED/new/deeper/IN-NEW.ZIP"
sentinel
expect "a folder there at the start and one made since: each upload done" \
  "$(printf '%s: done\n' "$WATCHED/new/deeper/IN-NEW.ZIP" "$WATCHED/old/IN-OLD.ZIP")" \
  "$(watch_lines old/IN-OLD.ZIP new/deeper/IN-NEW.ZIP)"
expect "both right" "ok ok" "$(right_zip "$WATCHED/old/IN-OLD.ZIP") $(right_zip "$WATCHED/new/deeper/IN-NEW.ZIP")"
end_case

begin_case "watch:written-in-parts"
size=$(stat -c %s "$SCRATCH/TEMPLATE.ZIP")
exec 5> "$WATCHED/PARTS.ZIP"
head -c $((size / 2)) "$SCRATCH/TEMPLATE.ZIP" >&5
sentinel  # the first half is written and still open: no verdict for it yet
expect "nothing while it is open" "" "$(watch_lines PARTS.ZIP)"
tail -c +$((size / 2 + 1)) "$SCRATCH/TEMPLATE.ZIP" >&5
exec 5>&-
sentinel
expect "once closed: done, once" "$WATCHED/PARTS.ZIP: done" "$(watch_lines PARTS.ZIP)"
expect "one ad, no junk" "ok" "$(right_zip "$WATCHED/PARTS.ZIP")"
end_case

begin_case "watch:a-failing-upload"
echo "no archive" > "$WATCHED/BAD.ZIP"
cp "$SCRATCH/TEMPLATE.ZIP" "$WATCHED/AFTER.ZIP"
sentinel
expect "the failure reported, the watcher still there" "failed running" \
  "$(grep -qF "$WATCHED/BAD.ZIP: " "$SCRATCH/watch.log" && ! grep -qF "$WATCHED/BAD.ZIP: done" "$SCRATCH/watch.log" &&
     echo failed) $(kill -0 $watcher 2>/dev/null && echo running)"
expect "the next upload done" "$WATCHED/AFTER.ZIP: done ok" "$(watch_lines AFTER.ZIP) $(right_zip "$WATCHED/AFTER.ZIP")"
end_case

begin_case "watch:the-same-upload-twice"
cp "$SCRATCH/TEMPLATE.ZIP" "$WATCHED/TWICE.ZIP"
sentinel
cp "$SCRATCH/TEMPLATE.ZIP" "$WATCHED/TWICE.ZIP"  # sent again as it came, over the processed one
sentinel
expect "each upload done, once" "$(printf '%s: done\n' "$WATCHED/TWICE.ZIP" "$WATCHED/TWICE.ZIP")" \
  "$(watch_lines TWICE.ZIP)"
expect "one ad, no junk" "ok" "$(right_zip "$WATCHED/TWICE.ZIP")"
end_case

begin_case "watch:stop-after-a-failure"
kill -TERM $watcher
wait $watcher
expect "SIGTERM: status 0, the failures being in the verdicts" "0" "$?"
end_case
check "watch: every sentinel done once" "$SENTINELS" \
  "$(grep -cE "^$WATCHED/SENTINEL[0-9]+\.ZIP: done \(" "$SCRATCH/watch.log")"

# The delete's program is kept from one archive to the next as a shell's hash table keeps it:
# one that is gone by the next archive is looked up again along PATH, not reported missing.
begin_case "delete-program-gone-after-the-first-archive"
GONE="$SCRATCH/gone" && mkdir -p "$GONE/bin" "$GONE/area"
cp -r "$ROOT" "$GONE/setup"
# shellcheck disable=SC2016  # the script written expands these when it runs
printf '#!/bin/sh\nrm -f "$0"\nexec /usr/bin/zip "$@"\n' > "$GONE/bin/zip" && chmod +x "$GONE/bin/zip"
for i in 1 2 3; do cp "$SCRATCH/TEMPLATE.ZIP" "$GONE/area/G$i.ZIP"; done
PATH="$GONE/bin:$PATH" "$BATCH" --setup "$GONE/setup" -j 1 -r "$GONE/area" > "$GONE/log" 2>&1
expect "status 0, each archive done" "0 3" "$? $(grep -c ': done (' "$GONE/log")"
expect "the wrapper ran once and is gone" "no" "$([ -e "$GONE/bin/zip" ] && echo yes || echo no)"
expect "each archive has one ad, no junk" "ok ok ok" \
  "$(for i in 1 2 3; do right_zip "$GONE/area/G$i.ZIP"; done | tr '\n' ' ' | sed 's/ $//')"
end_case

if [ "$FAILURES" -eq 0 ] && [ "$SKIPPED" -gt 0 ]; then
  echo "$SKIPPED case(s) could not run here"
  exit 77
fi
finish
