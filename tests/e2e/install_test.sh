#!/bin/bash
# Installing: into a temporary prefix, then the installed hawklet from the installed examples on
# a real zip; and the Debian package: what it holds, lintian, installed, run and removed where
# this machine allows it.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
BUILD=$HAWKLET_BUILD
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)

prefix="$SCRATCH/prefix"
cmake --install "$BUILD" --prefix "$prefix" > "$SCRATCH/install.log" 2>&1
check "cmake --install" "0" "$?"
for f in bin/hawklet bin/hawklet-image share/man/man1/hawklet.1 share/man/man1/hawklet-image.1 \
         share/hawklet/HAWKLET.001; do
  check "installed $f" "yes" "$([ -e "$prefix/$f" ] && echo yes || echo no)"
done
for set in "$SOURCE"/examples/*/; do
  for f in HAWKLET.CFG HAWKLET.LST HAWKLET.DEL; do
    f="share/hawklet/examples/$(basename "$set")/$f"
    check "installed $f" "yes" "$([ -e "$prefix/$f" ] && echo yes || echo no)"
  done
done
check "the manual page formats" "0" "$(man -l "$prefix/share/man/man1/hawklet.1" 2>&1 >/dev/null | grep -c .)"
if [ -x "$BUILD/hawklet-batch" ]; then
  for f in bin/hawklet-batch share/man/man1/hawklet-batch.1 share/hawklet/examples/lha/HAWKLET.CFG \
           share/hawklet/examples/arc/HAWKLET.CFG; do
    check "installed $f" "yes" "$([ -e "$prefix/$f" ] && echo yes || echo no)"
  done
  check "hawklet-batch's manual page formats" "0" \
    "$(man -l "$prefix/share/man/man1/hawklet-batch.1" 2>&1 >/dev/null | grep -c .)"
  # The installed hawklet-batch finds the installed examples, image and hawklet.
  "$prefix/bin/hawklet-batch" --init "$SCRATCH/root" > "$SCRATCH/init.log" 2>&1
  check "installed --init writes the zip folder" "0 yes" \
    "$? $([ -f "$SCRATCH/root/zip/HAWKLET.CFG" ] && echo yes || echo no)"
  for folder in "$SCRATCH"/root/*/; do printf 'Visit our board.\r\n' > "$folder/ADVERT.TXT"; done
  mkdir -p "$SCRATCH/files"
  (cd "$SCRATCH/files" && echo keep > GAME.EXE && echo junk > JUNK.TXT && zip -q GAME.ZIP GAME.EXE JUNK.TXT)
  PATH=/usr/bin:/bin "$prefix/bin/hawklet-batch" --setup "$SCRATCH/root" "$SCRATCH/files/GAME.ZIP" \
    > "$SCRATCH/batch.log" 2>&1
  check "installed hawklet-batch runs the installed hawklet" "0 AD GAME.EXE " \
    "$? $(unzip -Z1 "$SCRATCH/files/GAME.ZIP" | sed -E 's/^(NEST.TXT|HAWKNEST.NFO|VISIT.US)$/AD/' | sort | tr '\n' ' ')"
fi

# The manual pages: they format without a complaint, have EXAMPLES, and name this prefix.
for page in hawklet hawklet-image; do
  text=$(MANWIDTH=200 man -l "$prefix/share/man/man1/$page.1" 2> "$SCRATCH/man.err")
  check "$page(1) formats" "" "$(cat "$SCRATCH/man.err")"
  check "$page(1) has EXAMPLES" "1" "$(echo "$text" | grep -c '^EXAMPLES$')"
  check "$page(1) names no other prefix" "" \
    "$(echo "$text" | grep -o '/usr[a-z/]*/share/hawklet' | sort -u)"
done
check "hawklet(1) FILES names the prefix" "yes" \
  "$(MANWIDTH=200 man -l "$prefix/share/man/man1/hawklet.1" 2>/dev/null |
     sed -n '/^FILES$/,/^[A-Z]/p' | grep -qF "$prefix/share/hawklet/HAWKLET.001" && echo yes)"

# The installed hawklet on the installed examples with a real zip: junk out, one ad in.
run_on_examples() {  # run_on_examples HAWKLET DATADIR
  local d
  d=$(mktemp -d "$SCRATCH/work-XXXXXX")
  cd "$d" || return
  cp "$2"/examples/zip/HAWKLET.* "$2/HAWKLET.001" .
  printf 'Visit our board.\r\n' > ADVERT.TXT
  echo keep > GAME.EXE
  echo junk > JUNK.TXT
  echo spam > SPAM.NFO
  zip -q GAME.ZIP GAME.EXE JUNK.TXT SPAM.NFO
  "$1" GAME.ZIP > run.log
  check "$1 completes" "0 1" "$? $(grep -c '^HAWKLET completed$' run.log)"
  check "$1: junk gone, one ad in" "GAME.EXE 1" \
    "$(unzip -Z1 GAME.ZIP | grep -v 'NEST\|VISIT' | tr '\n' ' ')$(unzip -Z1 GAME.ZIP |
       grep -c '^NEST.TXT$\|^HAWKNEST.NFO$\|^VISIT.US$')"
  cd "$SCRATCH" || return
}
run_on_examples "$prefix/bin/hawklet" "$prefix/share/hawklet"

# The Debian package.
if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "skip: the Debian package needs dpkg-deb and dpkg-shlibdeps (dpkg-dev)"
  finish
  exit
fi
deb=$("$SOURCE/scripts/make_deb.sh" "$BUILD" "$SCRATCH/deb" 2> "$SCRATCH/deb.log")
check "a package was built" "0 yes" "$? $([ -f "$deb" ] && echo yes || echo no)"
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/hawklet /usr/bin/hawklet-image /usr/share/man/man1/hawklet.1.gz \
         /usr/share/man/man1/hawklet-image.1.gz /usr/share/doc/hawklet/copyright \
         /usr/share/doc/hawklet/changelog.gz /usr/share/hawklet/HAWKLET.001 \
         /usr/share/hawklet/examples/zip/HAWKLET.CFG; do
  check "the package holds $f" "1" "$(echo "$listing" | grep -cx "$f")"
done
check "every installed program and manual page is in it" "" \
  "$(cd "$prefix" && { ls bin; ls share/man/man1 | sed 's/$/.gz/'; } | while read -r f; do
       echo "$listing" | grep -q "/$f\$" || echo "$f"; done)"
check "no manual page left unzipped" "" "$(echo "$listing" | grep '/man/.*[^z/]$')"
unpacked="$SCRATCH/unpacked"
dpkg-deb -x "$deb" "$unpacked"
for f in "$unpacked"/usr/bin/*; do
  check "$(basename "$f") is stripped" "" "$(readelf -S "$f" | grep -o '\.symtab\|\.debug_[a-z]*' | head -1)"
done
check "copyright is machine-readable" "yes" \
  "$(head -1 "$unpacked/usr/share/doc/hawklet/copyright" |
     grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' && echo yes)"
check "Depends from the binaries" "yes" \
  "$(dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= 2\.[0-9]*)' && echo yes)"
check "Recommends" "zip | 7zip | arj" "$(dpkg-deb -f "$deb" Recommends)"
check "Suggests" "jlha-utils" "$(dpkg-deb -f "$deb" Suggests)"
check "Maintainer" "HAWKLET developers <hawklet@users.noreply.github.com>" \
  "$(dpkg-deb -f "$deb" Maintainer)"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" > "$SCRATCH/lintian.log" 2>&1
  check "lintian: no error, no warning" "" "$(grep '^[EW]: ' "$SCRATCH/lintian.log")"
else
  echo "skip: lintian is not here"
fi

# Installing it, running it and removing it, where this machine allows it.
dpkg_retry() {  # dpkg ARGS..., waiting out another dpkg that holds the lock
  local _
  for _ in $(seq 1 60); do
    dpkg "$@" >> "$SCRATCH/dpkg.log" 2>&1 && return 0
    tail -3 "$SCRATCH/dpkg.log" | grep -q 'lock' || return 1
    sleep 1
  done
  return 1
}
if [ "$(id -u)" != 0 ]; then
  echo "skip: installing the package needs root"
elif dpkg -s hawklet >/dev/null 2>&1; then
  echo "skip: hawklet is installed on this machine already; its package is left alone"
else
  dpkg_retry -i "$deb"
  check "dpkg -i" "0" "$?"
  check "installed in /usr/bin" "yes yes" \
    "$([ -x /usr/bin/hawklet ] && echo yes) $([ -x /usr/bin/hawklet-image ] && echo yes)"
  check "its manual" "/usr/share/man/man1/hawklet.1.gz" "$(man -w hawklet 2>/dev/null)"
  run_on_examples /usr/bin/hawklet /usr/share/hawklet
  dpkg_retry -r hawklet
  check "dpkg -r" "0" "$?"
  check "removed" "no no no" "$([ -e /usr/bin/hawklet ] && echo yes || echo no) $(
    [ -e /usr/share/hawklet ] && echo yes || echo no) $(
    [ -e /usr/share/doc/hawklet ] && echo yes || echo no)"
  dpkg_retry -P hawklet
  check "dpkg -P" "0" "$?"
  check "purged: dpkg knows it no more" "no" "$(dpkg -s hawklet >/dev/null 2>&1 && echo yes || echo no)"
fi

finish
