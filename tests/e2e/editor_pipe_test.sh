#!/bin/bash
# The editor driven by keys from a pipe, as an operator scripts it, and a write that fails.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

bytes() { od -An -c < "$1"; }
expect_bytes() { check "$1" "$(printf '%b' "$2" | od -An -c)" "$(bytes "$3")"; }

# --- A full file system: the write fails with 61 and the old file stays whole.
disk_full_case() {
  local full="$SCRATCH/full"
  mkdir -p "$full"
  if ! mount -t tmpfs -o size=16k tmpfs "$full" 2>/dev/null; then
    skip "a small file system cannot be mounted here, so the disk-full case is not run"
    return
  fi
  cp "$IMAGE" "$full/HAWKLET.001"
  printf 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' > "$full/HAWKLET.CFG"
  head -c 100000 /dev/zero > "$full/filler" 2>/dev/null
  (cd "$full" && printf '1\n\n\nOTHER.TXT\n4\n' | "$HAWKLET" /ads > "$SCRATCH/full.log")
  expect_bytes "disk full: old CFG whole" 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' "$full/HAWKLET.CFG"
  check "disk full: reported as 61" "1" "$(grep -c '^Disk full (while writing HAWKLET.CFG' "$SCRATCH/full.log")"
  check "disk full: no temporary file left" "HAWKLET.001 HAWKLET.CFG filler " \
    "$(names "$full" | tr '\n' ' ')"
  umount "$full"
}

# --- A directory the editor cannot write to (for a user the permissions bind).
read_only_case() {
  local ro="$SCRATCH/readonly"
  mkdir -p "$ro"
  if ! { mount -t tmpfs tmpfs "$ro" 2>/dev/null && cp "$IMAGE" "$ro/HAWKLET.001" &&
         printf 'KEEP.ME\r\n' > "$ro/HAWKLET.DEL" && mount -o remount,bind,ro "$ro" 2>/dev/null; }; then
    umount "$ro" 2>/dev/null
    skip "a read-only file system cannot be mounted here"
    return
  fi
  (cd "$ro" && printf '3\nNEW\n\n\n\n\n4\n' | "$HAWKLET" /ads > "$SCRATCH/ro.log")
  expect_bytes "read-only directory: old DEL whole" 'KEEP.ME\r\n' "$ro/HAWKLET.DEL"
  check "read-only directory: reported as 70" "1" "$(grep -c '^Permission denied (while writing HAWKLET.DEL' "$SCRATCH/ro.log")"
  umount "$ro"
}
mount_case_only

# --- The README's example.
d=$(new_dir readme)
cd "$d" || exit 1
printf '3\nJUNK.TXT\n\n\n\n\n4\n' | "$HAWKLET" /ads > log
check "piped edit exits 0" "0" "$?"
expect_bytes "HAWKLET.DEL written" 'JUNK.TXT\r\n\r\n\r\n\r\n\r\n' HAWKLET.DEL
check "transcript ends with the completion line" "HAWKLET completed" "$(tail -n 1 log)"
check "no escape byte in the transcript" "0" "$(grep -c $'\e' log)"

# --- All three files, with Backspace as BS and CR LF line ends. Each byte is one key, so a
# DEL byte would be typed as the character 127; BS is Backspace.
printf 'OLD1.TXT\r\nOLD2.TXT\r\n' > HAWKLET.LST
printf '1\nzip -qX\bY\b\nzip -q -d\nAD.TXT\n2\r\n\r\nAX.TXT\r\n\n\n\n4\n' | "$HAWKLET" /ADS > log
expect_bytes "CFG written" 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' HAWKLET.CFG
expect_bytes "LST written" 'OLD1.TXT\r\nAX.TXT\r\n\r\n\r\n\r\n' HAWKLET.LST
check "no escape byte in that transcript" "0" "$(grep -c $'\e' log)"
check "the editor shows the old values" "1" "$(grep -c '^Entry #: 1 Old ad entry.....OLD1.TXT$' log)"

# --- Input that ends in the middle of an edit writes nothing.
printf '3\nNEW.TXT\n' | "$HAWKLET" /ads > log
check "ended input exits 62" "62" "$?"
expect_bytes "HAWKLET.DEL as it was" 'JUNK.TXT\r\n\r\n\r\n\r\n\r\n' HAWKLET.DEL
check "the report says why" "1" "$(grep -c '^Input past end of file (while reading a key from standard input' log)"
check "no completion line after the report" "0" "$(grep -c 'HAWKLET completed' log)"

# --- A zero-byte list ends the run with 62; the file stays as it is.
: > HAWKLET.LST
cp -p HAWKLET.LST lst.before
printf '2\n' | "$HAWKLET" /ads > log
check "zero-byte list: error line 62" "1" "$(grep -c '^Exiting with error 62$' log)"
check "zero-byte list: the file as it was" "same" \
  "$(cmp -s lst.before HAWKLET.LST && echo same || echo changed)"
# --- A value longer than its field, piped in, is cut to the field's width (47 characters for
# the commands, 12 for the names); the next line still goes to the next field.
w=$(new_dir widths)
x60=$(printf 'x%.0s' $(seq 60))
(cd "$w" && printf '1\n%s\n%s\n%s\n2\n%s\n\n\n\n\n3\n%s\n\n\n\n\n4\n' \
  "a$x60" "d$x60" "m$x60" "e$x60" "n$x60" | "$HAWKLET" /ads > log)
check "long values: completed" "0" "$?"
x() { printf 'x%.0s' $(seq "$1"); }
while read -r file expected; do
  check "long values: $file cut to the widths" "$(printf '%b' "$expected" | od -An -c)" "$(bytes "$w/$file")"
done <<TABLE
HAWKLET.CFG a$(x 46)\r\nd$(x 46)\r\nm$(x 11)\r\n
HAWKLET.LST e$(x 11)\r\n\r\n\r\n\r\n\r\n
HAWKLET.DEL n$(x 11)\r\n\r\n\r\n\r\n\r\n
TABLE

mount_case disk_full_case "disk full"
mount_case read_only_case "read-only directory"

finish
