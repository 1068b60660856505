#!/bin/bash
# Writes src/driver/start_order.txt: the functions one `hawklet X.ZIP` runs, which the build has
# ld.lld lay out side by side. A start then maps a few hundred KiB of hawklet's code instead of
# nearly all of it, and every page it maps costs once at its fault and again at the exit.
#   bench/start_order.sh [BUILD]     (after a build in BUILD, build/ by default; needs valgrind)
# Run it again after a change that renames or adds much of what a start runs: the build keeps
# working with an old list, only the start gets slower (tests/driver/start_order_test.sh says
# when one of hawklet's own listed functions has gone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$root/src/driver/start_order.txt
command -v valgrind >/dev/null || { echo "start_order.sh needs valgrind" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# One run as the upload hook makes it: two names to delete, the ad added, the zip archiver.
cd "$dir"
for name in KEEP.TXT JUNK.TXT SPAM.NFO; do echo "$name of the upload" > "$name"; done
zip -q X.ZIP KEEP.TXT JUNK.TXT SPAM.NFO
rm KEEP.TXT JUNK.TXT SPAM.NFO
cp "$build/HAWKLET.001" .
echo "the ad" > AD.TXT
printf 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' > HAWKLET.CFG
printf 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n\r\n\r\n' > HAWKLET.DEL
printf 'NEST.TXT\r\n\r\n\r\n\r\n\r\n' > HAWKLET.LST
# Each process its own profile: the child between its vfork and its exec runs code of ours too.
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$dir/profile.%p" \
  "$build/hawklet" X.ZIP > /dev/null 2> "$dir/valgrind.log" < /dev/null
members=$(unzip -Z1 X.ZIP | sort | tr '\n' ' ')
[ "$members" = "KEEP.TXT NEST.TXT " ] || { echo "the profiled run went wrong: $members" >&2; exit 1; }

symbols=$(nm --defined-only "$build/hawklet" | awk '{print $3}')
{
  echo "# The functions one start of hawklet runs, laid out together by ld.lld (see CMakeLists.txt)."
  echo "# Written by bench/start_order.sh; names the program no longer has are passed over."
  # Every function each profile names, in the order the profiles first name them.
  sed -nE 's/^c?fn=\([0-9]+\) (.*)$/\1/p' "$dir"/profile.* | sed "s/'[0-9]*$//" |
    grep -v -e '^0x' -e '^(below main)$' | awk '!seen[$0]++'
  # What valgrind runs under other names or before its own start: the C runtime's start, the
  # resolvers of the string functions (each called at the start), its own mutexes, and the
  # variants of the string functions a processor with AVX2 or AVX-512 is given (valgrind's gets
  # the AVX2 ones).
  grep -xE '_start|__libc_start_main_impl|_dl_new_object|_dl_setup_hash|_dl_lookup_symbol_x|do_lookup_x|check_match|frame_dummy|register_tm_clones|___pthread_mutex_(un)?lock|[a-z_0-9]*_ifunc' \
    <<< "$symbols"
  grep -E '^__(mem|str|stp|rawmem|wmem|wcs)[a-z]*(_(avx2|evex|avx512)|$)' <<< "$symbols"
} | awk '/^#/ || !seen[$0]++' > "$out.new"
mv "$out.new" "$out"
echo "$(grep -vc '^#' "$out") functions written to ${out#"$root"/}"
