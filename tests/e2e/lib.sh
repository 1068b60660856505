# shellcheck shell=bash
# Shared by the end-to-end tests: a scratch directory, a tmux terminal of 80 x 25, checks.
# Sourced with HAWKLET (the binary) and IMAGE (the project's HAWKLET.001) set.
set -u
export LC_ALL=C.UTF-8
FAILURES=0
SKIPS=0
SCRIPT=$(realpath "$0")
SCRIPT_ARGS=("$@")
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/hawklet-e2e-XXXXXX")
SOCKET="hawklet-e2e-$$-0"
TERMINALS=0
trap 'tmux -L "$SOCKET" kill-server 2>/dev/null; [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$SCRATCH"' EXIT

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

pass() { echo "ok: $*"; }

# A case that cannot run here: the test ends as Skipped (77), never as passed.
skip() {
  echo "skip: $*"
  SKIPS=$((SKIPS + 1))
}

check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
  fi
  if [ "$SKIPS" -ne 0 ]; then
    echo "the checks that ran passed; $SKIPS case(s) skipped"
    exit 77
  fi
  echo "all checks passed"
}

# A case that mounts a small file system of its own (a function of the script). Where this
# process may mount (root) it runs here; elsewhere the script runs once more inside a user and
# mount namespace of its own, where an unprivileged user may mount a tmpfs, and does that case
# alone (the script calls mount_case_only after defining its cases). Where neither can mount,
# the case is skipped.
mount_case() {  # mount_case FUNCTION DESCRIPTION
  local probe="$SCRATCH/mount-probe" status
  mkdir -p "$probe"
  if mount -t tmpfs tmpfs "$probe" 2>/dev/null; then
    umount "$probe"
    "$1"
    return
  fi
  if ! unshare -rm true 2>/dev/null; then
    skip "$2: no file system can be mounted here, not even in a namespace of its own"
    return
  fi
  echo "$2: run in a user and mount namespace of its own"
  HAWKLET_MOUNT_CASE=$1 unshare -rm "$BASH" "$SCRIPT" "${SCRIPT_ARGS[@]}"
  status=$?
  case $status in
    0) pass "$2: its checks in the namespace" ;;
    77) skip "$2: skipped in the namespace" ;;
    *) fail "$2: failed in the namespace (status $status)" ;;
  esac
}

# In the run mount_case starts inside the namespace: that case alone, then the verdict.
mount_case_only() {
  [ -n "${HAWKLET_MOUNT_CASE:-}" ] || return 0
  "$HAWKLET_MOUNT_CASE"
  finish
  exit 0
}

# A fresh directory under the scratch one, with the project's image in it.
new_dir() {
  dir="$SCRATCH/$1"
  mkdir -p "$dir"
  cp "$IMAGE" "$dir/HAWKLET.001"
  echo "$dir"
}

# Starts a command in a new 80 x 25 tmux terminal; the pane stays after it ends and prints
# "[exit N]" on the line the shell's prompt would take.
term_start() {  # term_start DIR COMMAND...
  local dir=$1
  shift
  tmux -L "$SOCKET" kill-server 2>/dev/null
  TERMINALS=$((TERMINALS + 1))
  SOCKET="hawklet-e2e-$$-$TERMINALS"  # a server of its own for each terminal
  tmux -L "$SOCKET" -f /dev/null new-session -d -x 80 -y 25 -s main \
    "trap 'true' INT; cd '$dir' && $*; echo \"[exit \$?]\"; sleep 600"
  tmux -L "$SOCKET" set-option -g status off >/dev/null
  tmux -L "$SOCKET" resize-window -t main -x 80 -y 25 2>/dev/null || true
}

term_keys() { tmux -L "$SOCKET" send-keys -t main "$@"; }
term_screen() { tmux -L "$SOCKET" capture-pane -p -t main; }
term_screen_colours() { tmux -L "$SOCKET" capture-pane -p -e -t main; }
term_pid() { tmux -L "$SOCKET" list-panes -t main -F '#{pane_pid}'; }

# The processes that run under this script's terminal (the pane's shell, its children, theirs)
# and whose command line matches the pattern (as pgrep -f takes it), one pid a line: a script
# finds and signals only its own, never another test's run of the same binary.
term_pgrep() {  # term_pgrep PATTERN
  local parents children under=""
  parents=$(term_pid)
  while [ -n "$parents" ]; do
    children=$(pgrep -d, -P "$parents")
    under+="${children:+,$children}"
    parents=$children
  done
  [ -n "$under" ] && pgrep -f -- "$1" | grep -xF -f <(tr , '\n' <<< "${under#,}")
}

# Sends a signal to the processes term_pgrep finds.
term_pkill() {  # term_pkill SIGNAL PATTERN
  local matched
  mapfile -t matched < <(term_pgrep "$2")
  [ ${#matched[@]} -gt 0 ] || { fail "no process under the terminal matches [$2]"; return 1; }
  kill -s "$1" "${matched[@]}"
}

# Waits up to 10 s (or SECONDS) until the screen shows the text.
term_wait() {  # term_wait TEXT [SECONDS]
  for _ in $(seq 1 $((${2:-10} * 10))); do
    if term_screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for [$1]"
  term_screen | sed 's/^/  | /'
  return 1
}

# Resizes the terminal and waits until its pty has the size (tmux sets it a moment later).
term_resize() {  # term_resize COLUMNS ROWS
  local tty
  tmux -L "$SOCKET" resize-window -t main -x "$1" -y "$2"
  tty=$(tmux -L "$SOCKET" display-message -p -t main '#{pane_tty}')
  for _ in $(seq 1 100); do
    [ "$(stty -F "$tty" size 2>/dev/null)" = "$2 $1" ] && return 0
    sleep 0.05
  done
  fail "the terminal never became $1 x $2"
}

# Waits up to 10 s until the screen no longer shows the text.
term_wait_gone() {
  for _ in $(seq 1 100); do
    if ! term_screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for [$1] to go"
  term_screen | sed 's/^/  | /'
  return 1
}

# The characters of a row from a column on (both from 1), as the terminal shows them.
term_text() {  # term_text ROW COLUMN LENGTH
  term_screen | perl -CSD -ne "if (\$. == $1) { my \$r = \$_; chomp \$r; \$r .= ' ' x 80;
    print substr(\$r, $2 - 1, $3); }"
}

# Compares the whole screen with a golden screen file, tests/e2e/screens/NAME.txt (as
# capture-pane gives it: 25 lines, trailing blanks dropped). UPDATE_SCREENS=1 writes it anew.
term_golden() {  # term_golden NAME
  local golden
  golden="$(dirname "${BASH_SOURCE[0]}")/screens/$1.txt"
  if [ -n "${UPDATE_SCREENS:-}" ]; then
    term_screen > "$golden"
  fi
  if term_screen | diff -u "$golden" - > "$SCRATCH/golden.diff" 2>&1; then
    pass "screen $1 as its golden file"
  else
    fail "screen $1 differs from $golden:"
    sed 's/^/  | /' "$SCRATCH/golden.diff"
  fi
}

# Waits up to 10 s until a process has COUNT inotify watches in place (a watching batch is up
# only then: an upload before that is not seen); on time out it fails.
wait_for_watches() {  # wait_for_watches PID COUNT
  for _ in $(seq 1 100); do
    [ "$(cat /proc/"$1"/fdinfo/* 2>/dev/null | grep -c '^inotify wd:')" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "process $1 never had $2 inotify watch(es) in place"
  return 1
}

# Writes a file from a perl string expression, so tests can say "A\r\nB\r\n".
put() { perl -e "binmode STDOUT; print \"$2\"" > "$1"; }

# The names of an archive's members, one a line, as its own archiver lists them.
archive_members() {  # archive_members TYPE ARCHIVE
  case "$1" in
    zip) unzip -Z1 "$2" ;;
    7z) 7zz l -slt -- "$2" | sed -n 's/^Path = //p' | tail -n +2 ;;
    arj) arj l "$2" | awk '/^------------ /{n++; next} n==1 {print $1}' ;;
    lha) lha l "$2" | awk '/^----------/{n++; next} n==1 {print $NF}' ;;
    arc) arc l "$2" | awk '/^====/{n++; next} n==1 && NF > 1 {print $1}' ;;
  esac
}

# A zip of KEEP.TXT (its text given) and JUNK.TXT, made in a folder of its own.
keep_junk_zip() {  # keep_junk_zip PATH TEXT
  local dir
  dir=$(mktemp -d "$SCRATCH/mk.XXXXXX")
  (cd "$dir" && printf '%s\n' "$2" > KEEP.TXT && echo junk > JUNK.TXT && zip -q -X out.zip KEEP.TXT JUNK.TXT)
  mv "$dir/out.zip" "$1"
  rm -rf "$dir"
}

# The names in a directory, one a line, in the order ls gives them here (LC_ALL above), dot
# names too; more find tests narrow them (names DIR ! -name '.*' is what ls shows).
names() {  # names DIR [TEST...]
  find "$1" -mindepth 1 -maxdepth 1 "${@:2}" -printf '%f\n' | sort
}

# What the batch left in an area: its private folders there (".hawklet-" and a random name,
# mode 0700, the batch's user's) live only while a run does, so any found after one ended.
work_left() {  # work_left AREA
  find "$1" -mindepth 1 -type d -name '.hawklet-*' -user "$(id -u)" -perm 700 -printf '%P ' -prune
}
