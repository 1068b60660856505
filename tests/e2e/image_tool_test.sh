#!/bin/bash
# hawklet-image: make from art, show through the program's own back end, render to PNG.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"
TOOL="$HAWKLET_BUILD/hawklet-image"
if [ ! -x "$TOOL" ]; then
  echo "skip: hawklet-image was not built (libansilove missing)"
  exit 0
fi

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

# png: 640 x 400.
"$TOOL" png LOGO.001 logo.png
check "png exits 0" "0" "$?"
check "a PNG of 640 x 400" "89504e47 00000280 00000190" \
  "$(od -An -t x1 -N 24 logo.png | tr -d ' \n' | sed -E 's/^(.{8}).{24}(.{8})(.{8})$/\1 \2 \3/')"

# Hostile art is refused with a reason, and the old image is left as it was.
cp LOGO.001 before.001
for bad in "trunc:abc\e[1;3" "rows:$(printf 'x\\n%.0s' $(seq 30))" "move:\e[99999999C" "huge:\e[30;1Hx"; do
  name=${bad%%:*}
  printf "${bad#*:}" > "$name.ans"
  "$TOOL" make "$name.ans" LOGO.001 2> err.txt
  check "$name: refused" "1" "$?"
  check "$name: says why" "1" "$(grep -c '^hawklet-image: ' err.txt)"
  check "$name: old image untouched" "$(od -c < before.001 | md5sum)" "$(od -c < LOGO.001 | md5sum)"
done
check "no temporary file left" "0" "$(ls -A | grep -c '^\.')"

# The image hawklet-image made is what hawklet shows.
cp LOGO.001 HAWKLET.001
term_start "$d" "$HAWKLET /ads"
term_wait "(4) Exit Editor"
check "hawklet shows the made image" "███ ready" "$(term_text 3 10 9)"
term_keys 4 Enter
term_wait "[exit 0]"

finish
