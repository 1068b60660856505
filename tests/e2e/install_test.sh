#!/bin/bash
# Installing: into a temporary prefix, then the installed hawklet from the installed examples on
# a real zip; and the Debian package, installed and removed, where this machine allows it.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
BUILD=$HAWKLET_BUILD

prefix="$SCRATCH/prefix"
cmake --install "$BUILD" --prefix "$prefix" > "$SCRATCH/install.log" 2>&1
check "cmake --install" "0" "$?"
for f in bin/hawklet share/man/man1/hawklet.1 share/hawklet/HAWKLET.001 \
         share/hawklet/examples/zip/HAWKLET.CFG share/hawklet/examples/7z/HAWKLET.CFG \
         share/hawklet/examples/arj/HAWKLET.CFG share/hawklet/examples/zip/HAWKLET.LST \
         share/hawklet/examples/zip/HAWKLET.DEL; do
  check "installed $f" "yes" "$([ -e "$prefix/$f" ] && echo yes || echo no)"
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

d="$SCRATCH/work"
mkdir -p "$d" && cd "$d" || exit 1
cp "$prefix"/share/hawklet/examples/zip/HAWKLET.* "$prefix/share/hawklet/HAWKLET.001" .
printf 'Visit our board.\r\n' > ADVERT.TXT
echo keep > GAME.EXE
echo junk > JUNK.TXT
echo spam > SPAM.NFO
zip -q GAME.ZIP GAME.EXE JUNK.TXT SPAM.NFO
"$prefix/bin/hawklet" GAME.ZIP > run.log
check "installed hawklet completes" "1" "$(grep -c '^HAWKLET completed$' run.log)"
check "junk gone, one ad in" "GAME.EXE 1" \
  "$(unzip -Z1 GAME.ZIP | grep -v 'NEST\|HAWKNEST\|VISIT' | tr '\n' ' ')$(unzip -Z1 GAME.ZIP | grep -c 'NEST.TXT\|HAWKNEST.NFO\|VISIT.US')"

# The Debian package.
if command -v dpkg-deb >/dev/null && command -v cpack >/dev/null; then
  (cd "$BUILD" && cpack -G DEB -B "$SCRATCH/deb" > "$SCRATCH/cpack.log" 2>&1)
  deb=$(ls "$SCRATCH"/deb/*.deb 2>/dev/null | head -1)
  check "a package was built" "yes" "$([ -n "$deb" ] && echo yes || echo no)"
  check "it holds the program and the manual" "2" \
    "$(dpkg-deb -c "$deb" | grep -c './usr/bin/hawklet$\|./usr/share/man/man1/hawklet.1')"
  if [ "$(id -u)" = 0 ] && ! dpkg -s hawklet >/dev/null 2>&1 &&
     dpkg-deb -f "$deb" Depends | grep -q . && dpkg -s libansilove1 >/dev/null 2>&1; then
    dpkg -i "$deb" > "$SCRATCH/dpkg.log" 2>&1
    check "dpkg -i" "0" "$?"
    check "installed at /usr/bin/hawklet" "yes" "$([ -x /usr/bin/hawklet ] && echo yes || echo no)"
    dpkg -r hawklet >> "$SCRATCH/dpkg.log" 2>&1
    check "dpkg -r" "0" "$?"
    check "removed cleanly" "no no" \
      "$([ -e /usr/bin/hawklet ] && echo yes || echo no) $([ -e /usr/share/hawklet ] && echo yes || echo no)"
  else
    echo "skip: installing the package needs root and a machine without hawklet installed"
  fi
else
  echo "skip: dpkg-deb is not here"
fi

finish
