#!/bin/bash
# Installing: into a temporary prefix, then the installed hawklet from the installed examples on
# a real zip; and the Debian package, built by dpkg-buildpackage from a copy of the tree: what it
# holds, lintian, then installed, run and removed in a mount namespace of its own with /usr,
# /etc and /var overlaid, so the machine's own system is never touched. A part this machine
# cannot run is skipped, and the test then ends 77 (Skipped), never Passed.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
BUILD=$HAWKLET_BUILD
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
SKIPPED=0
skip() { echo "skip: $*"; SKIPPED=$((SKIPPED + 1)); }
end_test() {
  [ "$FAILURES" -eq 0 ] && [ "$SKIPPED" -gt 0 ] && { echo "$SKIPPED part(s) skipped"; exit 77; }
  finish
}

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
  check "--help lists 129" "1" "$("$prefix/bin/hawklet-batch" --help | grep -c '129')"
  # hawklet by hand in a folder --init wrote: the editor finds its screen image there.
  (cd "$SCRATCH/root/zip" && printf '4\n' | "$prefix/bin/hawklet" /ads > "$SCRATCH/ads.log" 2>&1)
  check "hawklet /ADS in an --init folder" "0 1" "$? $(grep -c '^HAWKLET completed$' "$SCRATCH/ads.log")"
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
text=$(MANWIDTH=200 man -l "$prefix/share/man/man1/hawklet.1" 2>/dev/null)
check "hawklet(1) SEE ALSO names hawklet-batch(1)" "1" \
  "$(sed -n '/^SEE ALSO$/,$p' <<< "$text" | grep -c 'hawklet-batch(1)')"
check "hawklet(1) says a repeated run adds another ad" "1" "$(grep -c 'Each run adds one more ad' <<< "$text")"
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

# The Debian package, built outside the tree's own build folders: dpkg-buildpackage builds in
# obj-*/ and writes beside the source folder, both in the scratch directory.
if [ "${HAWKLET_PACKAGE_TEST:-1}" = 0 ]; then
  # Built from the source with its own flags, the package is the same from every build: the
  # build configured with HAWKLET_PACKAGE_TEST=OFF leaves it to another.
  echo "note: the package is not built here (HAWKLET_PACKAGE_TEST=OFF)"
  end_test
  exit 0
fi
if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
  skip "the Debian package needs dpkg-buildpackage and dh (dpkg-dev, debhelper)"
  end_test
fi
if ! (cd "$SOURCE" && dpkg-checkbuilddeps) > "$SCRATCH/builddeps.log" 2>&1; then
  skip "$(cat "$SCRATCH/builddeps.log")"
  end_test
fi
version=$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -S Version)
check "debian/changelog and CMakeLists.txt agree" "$version" \
  "$(sed -n 's/^project(hawklet VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")"
tree="$SCRATCH/src/hawklet-$version"
mkdir -p "$tree"
(cd "$SOURCE" && find . -mindepth 1 -maxdepth 1 ! -name '.git' ! -name 'build*' ! -name 'obj-*' \
   ! -name demo -exec cp -a {} "$tree/" \;)
# The test runs alone (RUN_SERIAL): the package build may take every processor.
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) > "$SCRATCH/deb.log" 2>&1
status=$?
deb="$SCRATCH/src/hawklet_${version}_$(dpkg --print-architecture).deb"
check "dpkg-buildpackage builds the package" "0 yes" "$status $([ -f "$deb" ] && echo yes || echo no)"
[ "$status" = 0 ] || tail -20 "$SCRATCH/deb.log"
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/hawklet /usr/bin/hawklet-batch /usr/bin/hawklet-image /usr/share/man/man1/hawklet.1.gz \
         /usr/share/man/man1/hawklet-batch.1.gz /usr/share/man/man1/hawklet-image.1.gz \
         /usr/share/doc/hawklet/copyright /usr/share/doc/hawklet/changelog.gz \
         /usr/share/hawklet/HAWKLET.001 /usr/share/hawklet/examples/zip/HAWKLET.CFG \
         /lib/systemd/system/hawklet-watch@.service; do
  check "the package holds $f" "1" "$(echo "$listing" | grep -cx "$f")"
done
check "every installed program and manual page is in it" "" \
  "$(cd "$prefix" && { names bin ! -name '.*'; names share/man/man1 ! -name '.*' | sed 's/$/.gz/'; } | while read -r f; do
       echo "$listing" | grep -q "/$f\$" || echo "$f"; done)"
check "no manual page left unzipped" "" "$(echo "$listing" | grep '/man/.*[^z/]$')"
unpacked="$SCRATCH/unpacked"
dpkg-deb -x "$deb" "$unpacked"
for f in "$unpacked"/usr/bin/*; do
  check "$(basename "$f") is stripped" "" "$(readelf -S "$f" | grep -o '\.symtab\|\.debug_[a-z]*' | head -1)"
done
check "the unit's ExecStart is the package's hawklet-batch" "/usr/bin/hawklet-batch" \
  "$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unpacked/lib/systemd/system/hawklet-watch@.service")"
check "copyright is machine-readable" "yes" \
  "$(head -1 "$unpacked/usr/share/doc/hawklet/copyright" |
     grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' && echo yes)"
check "Depends from the binaries, and adduser" "yes yes" \
  "$(dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= 2\.[0-9]*)' && echo yes) $(
     dpkg-deb -f "$deb" Depends | grep -qw adduser && echo yes)"
check "Depends names the libraries hawklet-batch loads at first use" "libarchive13 liblzma5 libmagic1" \
  "$(for l in libarchive13 liblzma5 libmagic1; do dpkg-deb -f "$deb" Depends | grep -ow "$l"; done | tr '\n' ' ' | sed 's/ $//')"
check "the description names the three programs" "1 1 1" \
  "$(for p in hawklet hawklet-batch hawklet-image; do dpkg-deb -f "$deb" Description | grep -c "^ *\(\* \)\?$p "; done | tr '\n' ' ' | sed 's/ $//')"
check "Recommends" "zip | 7zip | arj" "$(dpkg-deb -f "$deb" Recommends)"
check "Maintainer" "HAWKLET developers <hawklet@users.noreply.github.com>" \
  "$(dpkg-deb -f "$deb" Maintainer)"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$SCRATCH"/src/hawklet_*.changes > "$SCRATCH/lintian.log" 2>&1
  check "lintian: no error, no warning" "" "$(grep '^[EW]: ' "$SCRATCH/lintian.log")"
else
  skip "lintian is not here"
fi

# Installed, run and removed in a private mount namespace over overlays of /usr, /etc and /var:
# dpkg and adduser write only to the overlays' upper folders in the scratch directory.
if [ "$(id -u)" != 0 ]; then
  skip "installing the package needs root (adduser writes /etc/shadow)"
  end_test
fi
export DEB HAWKLET_SOURCE_E2E="$SOURCE/tests/e2e" HAWKLET_BUILD
DEB=$deb
unshare -m --propagation private bash -s "$HAWKLET" "$IMAGE" > "$SCRATCH/ns.log" 2>&1 <<'INSIDE'
. "$HAWKLET_SOURCE_E2E/lib.sh"
for d in usr etc var; do
  mkdir -p "$SCRATCH/$d-upper" "$SCRATCH/$d-work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$SCRATCH/$d-upper,workdir=$SCRATCH/$d-work" "/$d" ||
    { echo "skip: no overlay mount for /$d"; exit 77; }
done
dpkg -i "$DEB" > "$SCRATCH/dpkg.log" 2>&1
status=$?
check "dpkg -i" "0" "$status"
[ "$status" = 0 ] || cat "$SCRATCH/dpkg.log"
check "the system user hawklet, its own group" "yes hawklet" \
  "$([ "$(id -u hawklet)" -lt 1000 ] && echo yes) $(id -gn hawklet)"
check "its manual" "/usr/share/man/man1/hawklet.1.gz" "$(man -w hawklet 2>/dev/null)"
if command -v systemd-analyze >/dev/null; then
  out=$(systemd-analyze verify /lib/systemd/system/hawklet-watch@srv-files.service 2>&1)
  check "systemd-analyze verify the package's unit" "0 " "$? $out"
fi
check "the unit is neither enabled nor started" "" \
  "$(find /etc/systemd/system -name 'hawklet-watch@*' 2>/dev/null)"
d=$(mktemp -d "$SCRATCH/work-XXXXXX") && cd "$d" || exit 1
cp /usr/share/hawklet/examples/zip/HAWKLET.* /usr/share/hawklet/HAWKLET.001 .
printf 'Visit our board.\r\n' > ADVERT.TXT
echo keep > GAME.EXE && echo junk > JUNK.TXT && zip -q GAME.ZIP GAME.EXE JUNK.TXT
/usr/bin/hawklet GAME.ZIP > run.log
check "the package's hawklet completes: junk gone, one ad in" "0 AD GAME.EXE " \
  "$? $(unzip -Z1 GAME.ZIP | sed -E 's/^(NEST.TXT|HAWKNEST.NFO|VISIT.US)$/AD/' | sort | tr '\n' ' ')"
cd / || exit 1
dpkg -r hawklet >> "$SCRATCH/dpkg.log" 2>&1
check "dpkg -r" "0" "$?"
check "removed" "no no" "$([ -e /usr/bin/hawklet ] && echo yes || echo no) $(
  [ -e /lib/systemd/system/hawklet-watch@.service ] && echo yes || echo no)"
dpkg -P hawklet >> "$SCRATCH/dpkg.log" 2>&1
check "dpkg -P" "0" "$?"
check "purged: dpkg knows it no more" "no" "$(dpkg -s hawklet >/dev/null 2>&1 && echo yes || echo no)"
finish
INSIDE
status=$?
cat "$SCRATCH/ns.log"
case $status in
  0) ;;
  77) SKIPPED=$((SKIPPED + 1)) ;;
  *) fail "the package installed, run and removed (status $status)" ;;
esac
end_test
