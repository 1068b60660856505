#!/bin/bash
# Keys typed at any moment reach the editor once each, in order, never echoed: typed one by one
# and in one burst, on a machine with every core busy, and on a slow terminal while the banner
# is still being drawn.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

# Every core busy for the whole test.
busy=()
for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null; tmux -L "$SOCKET" kill-server 2>/dev/null;
      [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$SCRATCH"' EXIT

cc -shared -fPIC -O2 -o "$SCRATCH/slow_terminal.so" "$(dirname "$0")/slow_terminal.c" -ldl ||
  { echo "FAIL: cannot build the slow terminal shim"; exit 1; }
# A sanitized build must let the shim come first.
SLOW="LD_PRELOAD=$SCRATCH/slow_terminal.so ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0"

# A whole session: the CFG, an entry of the list, two names to delete, then out.
SESSION=(1 Enter "zip -q -x *.bak,*.tmp" Enter Enter "AD.TXT" Enter
         2 Enter Enter "NEW2.TXT" Enter Enter Enter Enter
         3 Enter "JUNK.TXT" BSpace "T" Enter "café.NFO" Enter Enter Enter Enter
         4 Enter)

expect_files() {  # expect_files WHAT DIR
  check "$1: CFG" "$(printf '"zip -q -x *.bak,*.tmp"\r\nzip -q -d\r\nAD.TXT\r\n' | od -c)" \
    "$(od -c < "$2/HAWKLET.CFG")"
  check "$1: LST" "$(printf 'OLD1.TXT\r\nNEW2.TXT\r\n\r\n\r\n\r\n' | od -c)" \
    "$(od -c < "$2/HAWKLET.LST")"
  check "$1: DEL" "$(printf 'JUNK.TXT\r\ncaf\303\251.NFO\r\n\r\n\r\n\r\n' | od -c)" \
    "$(od -c < "$2/HAWKLET.DEL")"
}

fresh_setup() {
  put "$1/HAWKLET.CFG" 'zip\r\nzip -q -d\r\nOLD.AD\r\n'
  put "$1/HAWKLET.LST" 'OLD1.TXT\r\n'
  rm -f "$1/HAWKLET.DEL"
}

# Nothing the keys spelled may show outside the fields: an echo would paint "NEW2" or "JUNK"
# somewhere, and a CR turned into LF would end a field early.
for round in 1 2 3; do
  d=$(new_dir "burst$round")
  fresh_setup "$d"
  term_start "$d" "$HAWKLET /ads"
  term_wait "(4) Exit Editor"
  term_keys "${SESSION[@]}"
  term_wait "[exit 0]"
  expect_files "burst, round $round" "$d"
  check "burst, round $round: completed" "HAWKLET completed" "$(term_text 22 31 17)"

  d=$(new_dir "onebyone$round")
  fresh_setup "$d"
  term_start "$d" "$HAWKLET /ads"
  term_wait "(4) Exit Editor"
  for key in "${SESSION[@]}"; do term_keys "$key"; done
  term_wait "[exit 0]"
  expect_files "key by key, round $round" "$d"

  # A slow terminal: the burst comes while the banner is still going out. The line carries
  # 16 bytes each 10 ms, so the banner and menu take seconds; the screen right after the keys
  # went must not show the menu complete yet, or the case tested nothing.
  d=$(new_dir "slow$round")
  fresh_setup "$d"
  term_start "$d" "SLOW_TERMINAL_BYTES=16 SLOW_TERMINAL_MS=10 $SLOW $HAWKLET /ads"
  term_wait "╔═"
  term_keys "${SESSION[@]}"
  check "slow terminal, round $round: the keys went before the menu was complete" "0" \
    "$(term_screen | grep -c '(4) Exit Editor')"
  term_wait "[exit 0]" 60
  expect_files "slow terminal, round $round" "$d"
  check "slow terminal, round $round: no key echoed onto the banner" "0" \
    "$(term_screen | sed -n '1,17p' | grep -c 'NEW2\|JUNK\|zip -q -x')"
done

finish
