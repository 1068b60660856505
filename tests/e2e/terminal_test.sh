#!/bin/bash
# HAWKLET in a real terminal (tmux at 80 x 25) and with its output in a file.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

# --- The usage text and the completion line.
d=$(new_dir usage)
term_start "$d" "$HAWKLET"
term_wait "[exit 0]"
check "usage row 1" "Syntax:" "$(term_text 1 1 7)"
check "usage row 2" "HAWKLET <filename> or HAWKLET <switch>" "$(term_text 2 1 38)"
check "usage row 3" "<filename> will allow processing of an archive." "$(term_text 3 1 47)"
check "usage row 5" "Valid switches:" "$(term_text 5 1 15)"
check "usage row 6" "/ADS - invoke HAWKLET file editor" "$(term_text 6 1 33)"
check "completion line at 22,31" "HAWKLET completed" "$(term_text 22 31 17)"
check "prompt on the fresh line below" "[exit 0]" "$(term_text 23 1 8)"
term_golden usage

# A screen image of its own, so golden screens pin what the program draws over it rather than
# the project's banner art: the first ROWS rows (25) every cell a "#", the rest blank.
synthetic_image() {  # synthetic_image DIR [ROWS]
  perl -e 'binmode STDOUT; my $rows = shift;
    print "\xFD\x00\xB8\x00\x00\xA0\x0F", "#\x1e" x (80 * $rows), " \x07" x (80 * (25 - $rows))' \
    "${2:-25}" > "$1/HAWKLET.001"
}

# --- The banner from a test image, the notice over it; left by the editor's choice 4.
d=$(new_dir banner)
synthetic_image "$d"
term_start "$d" "$HAWKLET /ads"
term_wait "(4) Exit Editor"
term_golden banner_menu
check "picture on row 1" "$(printf '#%.0s' $(seq 80))" "$(term_text 1 1 80)"
check "notice at 8,2 over the picture" "#HAWKLET puts" "$(term_text 8 1 13)"
check "notice at 16,4" "###Running a download board?" "$(term_text 16 1 28)"
check "picture on row 17" "$(printf '#%.0s' $(seq 80))" "$(term_text 17 1 80)"
check "menu colours: bright white" "1" \
  "$(term_screen_colours | sed -n 19p | grep -c $'\e\\[97m\e\\[40m(1) Edit HAWKLET.CFG')"
term_keys 5
term_wait "                                       5"
check "the choice echoes in the normal colours" "0" \
  "$(term_screen_colours | sed -n 23p | grep -c $'\e\\[97m')"
term_keys BSpace 4 Enter
term_wait "[exit 0]"
check "band blank after the editor" "" "$(term_screen | sed -n '18,21p' | tr -d ' \n')"
check "editor leaves the completion line" "HAWKLET completed" "$(term_text 22 31 17)"

# --- Terminals that are not UTF-8. A locale of another character set (LANG=C) gets the
# frame and shades as ASCII stand-ins; HAWKLET_CHARSET=cp437 sends code page 437 itself, which
# luit turns into the glyphs tmux shows (sent as UTF-8, luit would show other characters).
d=$(new_dir charsets)
while IFS=';' read -r what command corner side; do
  term_start "$d" "$command $HAWKLET /ads"
  term_wait "(4) Exit Editor" || continue
  check "$what: the frame's top left" "$corner" "$(term_text 1 1 6)"
  check "$what: the frame's side and the shades" "$side" "$(term_text 2 1 4)"
  term_keys 4 Enter
  term_wait "[exit 0]"
done <<TABLE
LANG=C;env -u LC_ALL LANG=C;+=====;|.:#
HAWKLET_CHARSET=ascii over UTF-8;HAWKLET_CHARSET=ascii;+=====;|.:#
HAWKLET_CHARSET=cp437 under luit;HAWKLET_CHARSET=cp437 luit -encoding CP437 --;╔═════;║░▒▓
HAWKLET_CHARSET=utf-8 with LANG=C;env -u LC_ALL LANG=C HAWKLET_CHARSET=utf-8;╔═════;║░▒▓
TABLE
term_start "$d" "env -u LC_ALL LANG=C $HAWKLET /ads"
term_wait "(4) Exit Editor"
check "LANG=C: nothing but ASCII on the screen" "0" "$(term_screen | LC_ALL=C grep -c '[^ -~]')"
term_keys 4 Enter
term_wait "[exit 0]"
# A transcript stays UTF-8 whatever the terminal's character set.
put "$d/HAWKLET.DEL" 'caf\x82.NFO\r\n\r\n'
(cd "$d" && printf '3\n\n\n\n\n\n4\n' |
  env -u LC_ALL LANG=C HAWKLET_CHARSET=ascii "$HAWKLET" /ads > log 2>&1)
check "a transcript keeps UTF-8" "1" "$(grep -c "$(printf 'delete.....caf\xc3\xa9.NFO')" "$d/log")"

# --- A missing screen image: the error report, the key wait, no completion line.
d="$SCRATCH/noimage"
mkdir -p "$d"
term_start "$d" "$HAWKLET x.zip"
term_wait "Hit any key to return to system"  # shown once keys typed before it are emptied
check "report names the error" "1" "$(term_screen | grep -c 'File not found (while loading the screen image HAWKLET.001')"
check "no completion line" "0" "$(term_screen | grep -c 'HAWKLET completed')"
term_keys q
term_wait "[exit 53]"

# --- The same with standard output in a file: the report goes there, nothing waits.
( cd "$d" && timeout 5 "$HAWKLET" x.zip > out.log )
check "redirected run exits 53 without waiting" "53" "$?"
check "report in the file" "1" "$(grep -c 'File not found (while loading the screen image HAWKLET.001' "$d/out.log")"
check "no escape byte in the transcript" "0" "$(grep -c $'\e' "$d/out.log")"

# --- Closed standard input with a terminal for output: the report does not wait for keys.
( cd "$d" && timeout 5 "$HAWKLET" x.zip <&- > /dev/null )
check "closed standard input does not hang, status 53" "53" "$?"

# --- Escape sequences in the archive name and the directory name reach neither the terminal
# nor a log raw: the report shows them by their glyphs; title, screen and cursor stay.
hostile=$'ARC\e]2;PWNED\a\e[2J\e[?25l.ZIP'
d="$SCRATCH/"$'dir\e]2;OWNED\a\e[31m'
mkdir -p "$d"
cp "$IMAGE" "$d/HAWKLET.001"
put "$d/HAWKLET.CFG" 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
put "$d/HAWKLET.DEL" '\r\n'  # no deletes: the add command is the first and fails with the error report
put "$d/HAWKLET.LST" 'AD1.TXT\r\n'
echo ad > "$d/AD.TXT"
printf '%s\n' "$hostile" > "$d/name"
term_start "$d" "printf '\\033]2;calm\\007'; COMSPEC=/no/such/shell $HAWKLET \"\$(cat name)\" < /dev/null"
term_wait "[exit 5]"
check "escapes: the master ad file back" "ad" "$(cat "$d/AD.TXT")"
check "escapes: the title stays" "calm" "$(tmux -L "$SOCKET" display-message -p -t main '#{pane_title}')"
check "escapes: the cursor stays visible" "1" "$(tmux -L "$SOCKET" display-message -p -t main '#{cursor_flag}')"
check "escapes: the report shows the name's glyphs" "1" "$(term_screen | grep -c 'ARC←]2;PWNED•←\[2J←\[?25l.ZIP')"
check "escapes: the directory's glyphs" "1" "$(term_screen | grep -c 'dir←]2;OWNED•←\[31m')"
check "escapes: no colour left on" "0" "$(term_screen_colours | grep -c $'\e\\[31m')"
( cd "$d" && COMSPEC=/no/such/shell "$HAWKLET" "$hostile" > log 2>&1 )
check "escapes: the log's status" "5" "$?"
check "escapes: no escape byte in the log" "0" "$(grep -c $'\e' "$d/log")"
check "escapes: no bell byte in the log" "0" "$(grep -c $'\a' "$d/log")"

# --- Processing errors in the terminal: row-19 message and the error line.
d=$(new_dir nocfg)
synthetic_image "$d" 17  # the golden screen pins the error rows, not the banner art
term_start "$d" "$HAWKLET ARC.ZIP"
term_wait "[exit 53]"
check "missing CFG message at 19,17" "HAWKLET.CFG not found.  Create and try again." "$(term_text 19 17 45)"
check "error line at 20,30" "Exiting with error 53" "$(term_text 20 30 21)"
check "the cursor ends at 21,1: the prompt below it" "[exit 53]" "$(term_text 22 1 9)"
term_golden missing_cfg

d=$(new_dir noad)
synthetic_image "$d" 17  # the golden screen pins the error rows, not the banner art
put "$d/HAWKLET.CFG" 'true\r\ntrue\r\nAD.TXT\r\n'
put "$d/HAWKLET.DEL" 'JUNK.TXT\r\n\r\n'
put "$d/HAWKLET.LST" 'AD1.TXT\r\n'
term_start "$d" "$HAWKLET ARC.ZIP"
term_wait "[exit 53]"
check "the error line is written over the delete progress line" "AttExiting with error 53K.TXT" \
  "$(term_text 20 27 29)"
check "missing master ad file message" "Unable to find master ad file.  Create and try again." "$(term_text 19 17 53)"
check "error line 53" "Exiting with error 53" "$(term_text 20 30 21)"
term_golden missing_master_ad

echo ad > "$d/AD.TXT"
echo other > "$d/AD1.TXT"
term_start "$d" "$HAWKLET ARC.ZIP"
term_wait "[exit 58]"
check "a taken name has no message" "" "$(term_text 19 1 80 | tr -d ' ')"
check "error line 58" "Exiting with error 58" "$(term_text 20 30 21)"
term_golden taken_entry_name
check "the taken file is untouched" "other" "$(cat "$d/AD1.TXT")"

# --- The waiting line goes with the wait: nothing of it is left beside the progress line.
d=$(new_dir waiting)
put "$d/HAWKLET.CFG" 'read x < go; zip -q\r\nzip -q -d\r\nAD.TXT\r\n'
put "$d/HAWKLET.DEL" '\r\n'
put "$d/HAWKLET.LST" 'AD1.TXT\r\n'
echo ad > "$d/AD.TXT"
mkfifo "$d/go"
( cd "$d" && "$HAWKLET" FIRST.ZIP > first.log 2>&1 < /dev/null ) &
first=$!
for _ in $(seq 100); do grep -q "Attempting to insert" "$d/first.log" 2>/dev/null && break; sleep 0.1; done
term_start "$d" "$HAWKLET SECOND.ZIP"
term_wait "Waiting for another HAWKLET run in this directory"
echo go > "$d/go"
wait $first
term_wait "Attempting to insert AD1.TXT"
echo go > "$d/go"
term_wait "[exit 0]"
check "the progress line stands alone" "Attempting to insert AD1.TXT$(printf '%26s' '')" \
  "$(term_text 20 27 54)"

# --- A command's standard error lands at the cursor and the screen stays right.
d=$(new_dir stderr)
put "$d/HAWKLET.CFG" 'true\r\necho oops >&2; true\r\nAD.TXT\r\n'
put "$d/HAWKLET.DEL" 'JUNK.TXT\r\n\r\n'
put "$d/HAWKLET.LST" 'AD1.TXT\r\n'
echo ad > "$d/AD.TXT"
term_start "$d" "$HAWKLET ARC.ZIP"
term_wait "[exit 0]"
check "standard error shown at the cursor" "oops" "$(term_text 21 1 4)"
check "insert progress line over the delete one" "Attempting to insert AD1.TXTT" "$(term_text 20 27 29)"
check "completed" "HAWKLET completed" "$(term_text 22 31 17)"

# --- A whole editor session with real keys.
d=$(new_dir editor)
put "$d/HAWKLET.LST" 'OLD1.TXT\r\nOLD2.TXT\r\n'
term_start "$d" "$HAWKLET /ADS"
term_wait "(4) Exit Editor"
term_keys 1 Enter
term_wait "EDITING HAWKLET.CFG"
check "old line of the CFG editor" "Old archive add command........" "$(term_text 20 2 31)"
term_keys -l "zip -qX"
term_keys BSpace Enter
term_keys -l "zip -q -d"
term_keys Enter
term_keys -l "AD.TXT"
term_keys Enter
term_wait "(1) Edit HAWKLET.CFG"
term_keys 2 Enter
term_wait "EDITING HAWKLET.LST"
check "entry line" "Entry #: 1 " "$(term_text 20 2 11)"
check "old entry" "Old ad entry.....OLD1.TXT" "$(term_text 20 26 25)"
term_keys Enter
term_wait "Entry #: 2"
term_keys -l "AB"
term_keys Left            # a cursor key has no character: refused with the bell
term_keys BSpace
term_keys -l "X.TXT"
term_keys Enter
term_wait "Entry #: 3"
term_keys -l "café.TXT"   # é arrives as UTF-8, shows as its glyph and is stored as UTF-8
term_wait "café.TXT"
check "é takes one column" "New ad entry.....café.TXT" "$(term_text 21 26 25)"
term_keys Enter Enter Enter
term_wait "(1) Edit HAWKLET.CFG"
term_keys 3 Enter
term_wait "EDITING HAWKLET.DEL"
term_keys BSpace
term_keys -l "JUNK.TXT"
term_keys Enter Enter Enter Enter Enter
term_wait "(1) Edit HAWKLET.CFG"
term_keys 4 Enter
term_wait "[exit 0]"
check "CFG written" "$(printf 'zip -q\r\nzip -q -d\r\nAD.TXT\r\n' | od -c)" "$(od -c < "$d/HAWKLET.CFG")"
check "LST written" "$(printf 'OLD1.TXT\r\nAX.TXT\r\ncaf\303\251.TXT\r\n\r\n\r\n' | od -c)" "$(od -c < "$d/HAWKLET.LST")"
check "DEL written" "$(printf 'JUNK.TXT\r\n\r\n\r\n\r\n\r\n' | od -c)" "$(od -c < "$d/HAWKLET.DEL")"
check "completion after the editor" "HAWKLET completed" "$(term_text 22 31 17)"

# --- Ctrl+C in the middle of an edit writes nothing and gives the terminal back.
put "$d/HAWKLET.DEL" 'KEEP.ME\r\n'
term_start "$d" "$HAWKLET /ads; r=\$?; stty -a | grep -o ' icanon\| echo ' | tr -d ' \\n'; echo; (exit \$r)"
term_wait "(4) Exit Editor"
term_keys 3 Enter
term_wait "EDITING HAWKLET.DEL"
term_keys -l "NEW"
term_keys C-c
term_wait "[exit 130]"
check "interrupted edit wrote nothing" "$(printf 'KEEP.ME\r\n' | od -c)" "$(od -c < "$d/HAWKLET.DEL")"
check "terminal back in cooked mode with echo" "1" "$(term_screen | grep -c '^icanonecho$')"

# --- A signal while a slow add command runs: the master ad file is back under its own name,
# nothing is left under the entry name, no part of the command is left, the terminal is back
# in cooked mode and the status says which signal.
d=$(new_dir signals)
# A sleep of its own length, so another suite's sleepers are not counted.
put "$d/HAWKLET.CFG" "sleep 30.$$;\\r\\ntrue\\r\\nAD.TXT\\r\\n"
put "$d/HAWKLET.DEL" '\r\n'
put "$d/HAWKLET.LST" 'AD1.TXT\r\n'
echo "master ad" > "$d/AD.TXT"
send_term() { term_pkill TERM "^$HAWKLET ARC.ZIP\$"; }
send_ctrl_c() { term_keys C-c; }
send_hup() { term_pkill HUP "^$HAWKLET ARC.ZIP\$"; }
#   name     sent by      status
signal_cases=(
  "SIGTERM send_term 143"
  "Ctrl+C send_ctrl_c 130"
  "SIGHUP send_hup 129"
)
for signal_case in "${signal_cases[@]}"; do
  read -r name send status <<< "$signal_case"
  term_start "$d" "$HAWKLET ARC.ZIP; r=\$?; stty -a | grep -o ' icanon\| echo ' | tr -d ' \\n'; echo; (exit \$r)"
  term_wait "Attempting to insert AD1.TXT"
  check "$name: the ad carries its entry name while the add runs" "master ad" "$(cat "$d/AD1.TXT" 2>/dev/null)"
  "$send"
  term_wait "[exit $status]"
  check "$name: master ad file back under its own name" "master ad" "$(cat "$d/AD.TXT" 2>/dev/null)"
  check "$name: nothing left under the entry name" "no" "$([ -e "$d/AD1.TXT" ] && echo yes || echo no)"
  check "$name: no sleeper left behind" "0" "$(pgrep -fc "^sleep 30.$$\$")"
  check "$name: terminal back in cooked mode" "1" "$(term_screen | grep -c '^icanonecho$')"
done

# --- SIGHUP while the editor waits for a key: nothing written, the status says why.
d=$(new_dir sighup)
put "$d/HAWKLET.LST" 'KEEP.TXT\r\n'
term_start "$d" "$HAWKLET /ads"
term_wait "(4) Exit Editor"
term_keys 2 Enter
term_wait "EDITING HAWKLET.LST"
term_keys -l "HALF"
term_wait "HALF"
term_pkill HUP "^$HAWKLET /ads\$"
term_wait "[exit 129]"
check "SIGHUP: the list as it was" "$(printf 'KEEP.TXT\r\n' | od -c)" "$(od -c < "$d/HAWKLET.LST")"

# --- Ctrl+Z under an interactive shell: the terminal is the shell's while stopped, and fg
# brings the screen back whole; the same while an archiver runs.
d=$(new_dir suspend)
put "$d/HAWKLET.CFG" 'sleep 1; true\r\ntrue\r\nAD.TXT\r\n'
put "$d/HAWKLET.DEL" '\r\n'
put "$d/HAWKLET.LST" 'AD1.TXT\r\n'
echo "master ad" > "$d/AD.TXT"
term_start "$d" "PS1='sh\$ ' bash --norc --noprofile -i"
term_wait 'sh$'
term_keys -l "$HAWKLET /ads"
term_keys Enter
term_wait "(4) Exit Editor"
term_keys C-z
term_wait "Stopped"
term_keys -l "stty -a | grep -o ' icanon\| echo ' | tr -d ' \\n'; echo"
term_keys Enter
term_wait "icanonecho"
term_keys -l "fg"
term_keys Enter
term_wait_gone "icanonecho"  # drawn whole again: the shell's lines are gone
check "fg: the banner is back" "╔═════" "$(term_text 1 1 6)"
check "fg: the menu is back" "(4) Exit Editor" "$(term_text 22 31 15)"
term_keys 4 Enter
term_wait "HAWKLET completed"
term_keys -l "clear; $HAWKLET ARC.ZIP"
term_keys Enter
term_wait "Attempting to insert AD1.TXT"
term_keys C-z
term_wait "Stopped"
check "stopped while the add runs: the ad is under its entry" "master ad" "$(cat "$d/AD1.TXT" 2>/dev/null)"
term_keys -l "fg"
term_keys Enter
term_wait "HAWKLET completed"
check "continued: the run completes" "HAWKLET completed" "$(term_text 22 31 17)"
check "continued: the master ad file is back" "master ad" "$(cat "$d/AD.TXT" 2>/dev/null)"
# A Ctrl+Z that reaches hawklet and not its command (sent to hawklet's group in the moment
# before the command has the terminal) stops the run with the command all the same.
term_keys -l "clear; $HAWKLET ARC.ZIP"
term_keys Enter
term_wait "Attempting to insert AD1.TXT"
term_pkill TSTP "^$HAWKLET ARC.ZIP\$"
term_wait "Stopped"
check "stopped by a Ctrl+Z of its own: the ad is under its entry" "master ad" \
  "$(cat "$d/AD1.TXT" 2>/dev/null)"
term_keys -l "fg"
term_keys Enter
term_wait "HAWKLET completed"
check "continued after it: the master ad file is back" "master ad" "$(cat "$d/AD.TXT" 2>/dev/null)"

# --- The editor in a small terminal says what it needs; keys typed then wait, in order,
# and it carries on once the terminal is big enough.
d=$(new_dir resize)
term_start "$d" "$HAWKLET /ads"
term_wait "(4) Exit Editor"
term_resize 50 12
term_wait "HAWKLET needs 80 x 25, this terminal is 50 x 12"
check "small terminal: only the notice" "1" "$(term_screen | grep -c .)"
term_resize 80 25
term_wait "(4) Exit Editor"
check "back to 80 x 25: the menu is whole again" "(4) Exit Editor" "$(term_text 22 31 15)"
check "back to 80 x 25: the right border" "╗" "$(term_text 1 80 1)"
term_resize 60 20
term_wait "this terminal is 60 x 20"
term_keys 4 Enter
term_resize 80 25
term_wait "[exit 0]"
check "keys typed while too small are read after" "HAWKLET completed" "$(term_text 22 31 17)"

# --- A processing run in a small terminal draws what fits, never wrapped; a resize while its
# command runs (the command's group gets the signal) is caught up with once it ends.
put "$d/HAWKLET.CFG" 'read x < go; true\r\ntrue\r\nAD.TXT\r\n'
put "$d/HAWKLET.DEL" '\r\n'
put "$d/HAWKLET.LST" 'AD1.TXT\r\n'
echo ad > "$d/AD.TXT"
mkfifo "$d/go"
term_start "$d" "PS1='sh\$ ' bash --norc --noprofile -i"
term_wait 'sh$'
term_resize 50 12
term_keys -l "clear; $HAWKLET ARC.ZIP; echo \"[exit \$?]\""
term_keys Enter
term_wait "╔═════"
check "small terminal: the top left of the banner" "╔═════" "$(term_text 1 1 6)"
check "small terminal: no wrapped row" "12" "$(term_screen | wc -l | tr -d ' ')"
check "small terminal: nothing past its right edge wraps onto row 2" "║░▒▓" "$(term_text 2 1 4)"
term_resize 80 25
echo go > "$d/go"
term_wait "[exit 0]"
check "caught up after the command: the right border" "╗" "$(term_text 1 80 1)"
check "caught up after the command: the progress line" "Attempting to insert AD1.TXT" \
  "$(term_text 20 27 28)"

# --- An add command that fails: under the completion line, how it ended with the command, then
# the last line it wrote, which was not shown while it ran; its bytes reach the terminal only as
# glyphs (no clear, no title, no colour). The prompt takes row 25: "[exit N]" is printed there
# without a line end, which would scroll the screen.
d=$(new_dir addfails)
put "$d/HAWKLET.DEL" 'JUNK.TXT\r\n\r\n'
put "$d/HAWKLET.LST" 'AD1.TXT\r\n'
echo ad > "$d/AD.TXT"
while IFS='^' read -r what add archive row23 row24; do
  printf '%s\r\nzip -q -d\r\nAD.TXT\r\n' "$add" > "$d/HAWKLET.CFG"
  term_start "$d" "printf '\\033]2;calm\\007'; $HAWKLET '$archive'; printf '[exit %s]' \$?; sleep 600"
  term_wait "[exit 100]" || continue
  check "$what: the completion line stays at 22,31" "HAWKLET completed" "$(term_text 22 31 17)"
  check "$what: row 23" "$row23" "$(term_text 23 1 80 | sed 's/ *$//')"
  check "$what: row 24" "$row24" "$(term_text 24 1 80 | sed 's/ *$//')"
  check "$what: the prompt below" "[exit 100]" "$(term_text 25 1 10)"
  check "$what: the banner not cleared" "╔═════" "$(term_text 1 1 6)"
  check "$what: the title stays" "calm" "$(tmux -L "$SOCKET" display-message -p -t main '#{pane_title}')"
  check "$what: no colour left on" "0" "$(term_screen_colours | grep -c $'\e\\[31m')"
  check "$what: the master ad file back" "ad" "$(cat "$d/AD.TXT")"
done <<'TABLE'
zip into a folder that is not there^zip -q^NO SUCH/X.ZIP^The add command ended with status 15: zip -q 'NO SUCH/X.ZIP' AD1.TXT^zip error: Could not create output file (NO SUCH/X.ZIP)
escape sequences in its output^sh -c 'printf "\033[2J\033]2;PWNED\a\033[31m%s\n" "$2"; exit 2' sh^ARC.ZIP^The add command ended with status 2: sh -c 'printf "\033[2J\033]2;PWNED\a\033...^←[2J←]2;PWNED•←[31mAD1.TXT
TABLE

finish
