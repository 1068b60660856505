#!/bin/bash
# Builds HAWKLET, makes a demo directory with a real zip archive holding a few files and two
# unwanted ones, and runs HAWKLET on it in this terminal; shows the listing before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/needs.sh
# shellcheck disable=SC2119  # no extra needs: the demo builds hawklet alone, without its tests
hawklet_install_needs

# A build of its own, without the tests, so a fresh machine needs no test libraries for it.
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DHAWKLET_TESTS=OFF -DHAWKLET_BATCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target hawklet screen_image >/dev/null

demo=$PWD/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"
echo "The game itself." > GAME.EXE
echo "How to play." > README.TXT
echo "Level data." > LEVELS.DAT
echo "Advertising for some other board." > JUNK.TXT
echo "Greetings from a group nobody asked for." > SPAM.NFO
zip -q GAME.ZIP GAME.EXE README.TXT LEVELS.DAT JUNK.TXT SPAM.NFO
rm GAME.EXE README.TXT LEVELS.DAT JUNK.TXT SPAM.NFO
printf 'Downloaded from THE HAWK'"'"'S NEST - 24 hours, 3 nodes.\r\n' > ADVERT.TXT
printf 'zip -q\r\nzip -q -d\r\nADVERT.TXT\r\n' > HAWKLET.CFG
printf 'JUNK.TXT\r\nSPAM.NFO\r\n\r\n\r\n\r\n' > HAWKLET.DEL
printf 'NEST.TXT\r\nHAWKNEST.NFO\r\nVISIT.US\r\n\r\n\r\n' > HAWKLET.LST
cp ../build-demo/HAWKLET.001 .

echo "GAME.ZIP before:"
unzip -Z1 GAME.ZIP | sed 's/^/  /'
if [ -t 0 ] && [ -t 1 ]; then
  read -r -p "Press Enter to run: hawklet GAME.ZIP " _
fi
../build-demo/hawklet GAME.ZIP
echo
echo "GAME.ZIP after:"
unzip -Z1 GAME.ZIP | sed 's/^/  /'
echo "The demo is in $demo; run ../build-demo/hawklet /ADS there to edit its setup files."
echo "build-demo/ holds hawklet alone; to install everything: cmake -S . -B build -DHAWKLET_TESTS=OFF &&"
echo "cmake --build build && sudo cmake --install build (or scripts/test.sh, which makes build/)."
echo "Then a whole file area with hawklet-batch: README.md, and doc/guide.md step by step."
