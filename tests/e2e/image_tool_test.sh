#!/bin/bash
# hawklet-image: make from art, show through the program's own back end, render to PNG.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
TOOL="$HAWKLET_BUILD/hawklet-image"

d=$(new_dir image)
cd "$d" || exit 1
printf '\e[1;33;44m HAWKLET \e[0m\r\n\e[3;10H\e[32m\xdb\xdb\xdb\e[0m ready' > logo.ans
printf 'SAUCE00' >> logo.ans; head -c 121 /dev/zero >> logo.ans
"$TOOL" make logo.ans LOGO.001
check "make exits 0" "0" "$?"
check "a full-screen image" "4007" "$(stat -c %s LOGO.001)"
check "its header" "fd 00 b8 00 00 a0 0f" "$(head -c 7 LOGO.001 | od -An -t x1 | sed 's/^ //')"

# show: the same grid in a real terminal, then the terminal given back.
term_start "$d" "$TOOL show LOGO.001"
term_wait "ready"
check "show: row 1" " HAWKLET " "$(term_text 1 1 9)"
check "show: row 3" "███ ready" "$(term_text 3 10 9)"
check "show: the colours" "1" "$(term_screen_colours | sed -n 1p | grep -c $'\e\\[93m\e\\[44m HAWKLET')"
term_keys q
term_wait "[exit 0]"

# png: 640 x 400, beside the image when no name is given, and never over anything but a PNG.
if "$TOOL" png LOGO.001 2> err.txt; then
  check "png: LOGO.001.png beside the image" "yes" "$([ -f LOGO.001.png ] && echo yes)"
  check "png: the image itself untouched" "4007" "$(stat -c %s LOGO.001)"
  check "a PNG of 640 x 400" "89504e47 00000280 00000190" \
    "$(od -An -t x1 -N 24 LOGO.001.png | tr -d ' \n' | sed -E 's/^(.{8}).{24}(.{8})(.{8})$/\1 \2 \3/')"
  "$TOOL" png LOGO.001 logo.png
  check "png to a new name" "0 yes" "$? $(cmp -s logo.png LOGO.001.png && echo yes)"
  "$TOOL" png LOGO.001 logo.png
  check "png over a PNG" "0" "$?"
  cp LOGO.001 OTHER.001
  printf 'notes\n' > notes.txt
  for target in LOGO.001 OTHER.001 notes.txt; do
    before=$(md5sum < "$target")
    "$TOOL" png LOGO.001 "$target" 2> err.txt
    check "png over $target: refused" "1 1" "$? $(grep -c '^hawklet-image: .*PNG' err.txt)"
    check "png over $target: untouched" "$before" "$(md5sum < "$target")"
  done
  printf 'not a picture' > LOGO.001.png
  "$TOOL" png LOGO.001 2> err.txt
  check "png beside the image over a file that is not a PNG: refused" "1 not a picture" \
    "$? $(cat LOGO.001.png)"
  rm -f LOGO.001.png OTHER.001 notes.txt logo.png
else
  check "png left out says why" "1" "$(grep -c 'built without PNG support' err.txt)"
fi

# make never writes the image over the art.
cp logo.ans keep.ans
"$TOOL" make --ansi logo.ans logo.ans 2> err.txt
rc=$?
check "make over its own art: refused" "1 $(md5sum < keep.ans)" "$rc $(md5sum < logo.ans)"
rm -f keep.ans

# UTF-8 text: typography takes its look-alike; what has none is named by line and column.
printf 'Joe\xe2\x80\x99s board \xe2\x80\x93 \xe2\x80\x9cfast\xe2\x80\x9d\xe2\x80\xa6\r\n' > typo.txt
"$TOOL" make typo.txt TYPO.001
check "typography: made" "0" "$?"
check "typography: look-alikes" "Joe's board - \"fast\"." \
  "$(dd if=TYPO.001 bs=1 skip=7 count=42 2>/dev/null | perl -ne 'print join "", map { substr($_, 0, 1) } unpack "(a2)*", $_')"
printf 'fine\r\nsnow \xe2\x98\x83 here\r\n' > snow.txt
"$TOOL" make snow.txt SNOW.001 2> err.txt
check "no look-alike: refused by line and column" "1 1" \
  "$? $(grep -c '^hawklet-image: line 2, column 6: .*U+2603' err.txt)"
check "no look-alike: nothing written" "no" "$([ -e SNOW.001 ] && echo yes || echo no)"

# Hostile art is refused with a reason, and the old image is left as it was.
cp LOGO.001 before.001
for bad in "trunc:abc\e[1;3" "rows:$(printf 'x\\n%.0s' $(seq 30))" "move:\e[99999999C" "huge:\e[30;1Hx"; do
  name=${bad%%:*}
  printf '%b' "${bad#*:}" > "$name.ans"
  "$TOOL" make "$name.ans" LOGO.001 2> err.txt
  check "$name: refused" "1" "$?"
  check "$name: says why" "1" "$(grep -c '^hawklet-image: ' err.txt)"
  check "$name: old image untouched" "$(od -c < before.001 | md5sum)" "$(od -c < LOGO.001 | md5sum)"
done
check "no temporary file left" "0" "$(names . -name '.*' | wc -l)"

# The image hawklet-image made is what hawklet shows.
cp LOGO.001 HAWKLET.001
term_start "$d" "$HAWKLET /ads"
term_wait "(4) Exit Editor"
check "hawklet shows the made image" "███ ready" "$(term_text 3 10 9)"
term_keys 4 Enter
term_wait "[exit 0]"

# show --notice previews the project's banner rows 1 to 17 exactly as hawklet draws them.
cp "$IMAGE" HAWKLET.001
term_start "$d" "$HAWKLET /ads"
term_wait "(4) Exit Editor"
banner=$(term_screen | head -17)
banner_colours=$(term_screen_colours | head -17 | md5sum)
term_keys 4 Enter
term_wait "[exit 0]"
term_start "$d" "$TOOL show --notice"
term_wait "takes out the junk"
check "show --notice: the banner as hawklet shows it" "$banner" "$(term_screen | head -17)"
check "show --notice: in its colours" "$banner_colours" "$(term_screen_colours | head -17 | md5sum)"
check "show --notice: rows 18 to 24 free" "" "$(term_screen | sed -n 18,24p | tr -d ' \n')"
term_keys q
term_wait "[exit 0]"

finish
