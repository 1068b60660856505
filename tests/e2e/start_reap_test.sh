#!/bin/bash
# A command that could not start (a script without "#!" is started again through /bin/sh) is
# reaped however many signals come meanwhile: hawklet runs while another process sends it
# SIGWINCH as fast as it can, each command counts hawklet's children that ended unreaped, and
# none may be there. The run itself must not mind the resizes: it completes, the archive done.
# hawklet is given many open descriptors, so the failed start takes a while to end (it closes
# its copies of them) and a signal surely comes while hawklet waits for that end.
HAWKLET=$1
IMAGE=$2
. "$(dirname "$0")/lib.sh"

command -v zip >/dev/null || { echo "FAIL: zip is needed"; exit 1; }
command -v cc >/dev/null || { echo "FAIL: cc is needed for the signal sender"; exit 1; }

# Opens COUNT descriptors, starts the program with them and signals it without a pause until
# it ends; gives its exit status.
cat > "$SCRATCH/flood.c" <<'C'
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  for (int n = atoi(argv[2]); n > 0; --n) open("/dev/null", O_RDONLY);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[3], argv + 3);
    _exit(126);
  }
  const int signal = atoi(argv[1]);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) kill(pid, signal);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
C
cc -O2 -o "$SCRATCH/flood" "$SCRATCH/flood.c" || { echo "FAIL: building the signal sender"; exit 1; }

d=$(new_dir reap)
cd "$d" || exit 1
# No "#!": the first start fails, the second goes through /bin/sh, whose parent is hawklet.
cat > plain <<'SCRIPT'
ps --ppid "$PPID" -o stat= | grep -c '^Z' >> unreaped
exec zip "$@"
SCRIPT
chmod +x plain
printf '%s\r\n' "./plain -q" "./plain -q -d" AD.TXT > HAWKLET.CFG
put HAWKLET.DEL 'JUNK1.TXT\r\nJUNK2.TXT\r\nJUNK3.TXT\r\nJUNK4.TXT\r\nJUNK5.TXT\r\n'
put HAWKLET.LST 'NEST.TXT\r\n'
echo "the ad" > AD.TXT
for n in 1 2 3 4 5; do echo "junk $n" > "JUNK$n.TXT"; done
echo keep > KEEP.TXT
zip -q ARC.ORIG KEEP.TXT JUNK?.TXT && rm JUNK?.TXT

ulimit -n "$(ulimit -Hn)" 2>/dev/null
descriptors=$(($(ulimit -n) - 64))
[ "$descriptors" -gt 16000 ] && descriptors=16000
runs=10 statuses='' listings='' unreaped=0
for run in $(seq "$runs"); do
  cp ARC.ORIG ARC.ZIP
  rm -f unreaped
  "$SCRATCH/flood" "$(kill -l WINCH)" "$descriptors" "$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null
  statuses="$statuses $?"
  listings="$listings $(unzip -Z1 ARC.ZIP | sort | tr '\n' ,)"
  [ -e unreaped ] && unreaped=$((unreaped + $(awk '{ n += $1 } END { print n + 0 }' unreaped)))
  [ "$unreaped" -ne 0 ] && break
done
check "no start that failed left unreaped, $run runs under SIGWINCH with $descriptors descriptors" 0 "$unreaped"
check "every run completed" "$(printf ' 0%.0s' $(seq "$run"))" "$statuses"
check "every archive done" "$(printf ' KEEP.TXT,NEST.TXT,%.0s' $(seq "$run"))" "$listings"

# What a command leaves behind becomes hawklet's own child once the command has ended, from the
# first command on: the delete leaves a process that, when the delete is over, writes whose
# child it is now, and the add waits until it has.
d=$(new_dir adopt)
cd "$d" || exit 1
cat > leave <<'SCRIPT'
#!/bin/sh
sh -c 'while kill -0 '"$$"' 2>/dev/null; do sleep 0.05; done
       grep "^PPid:" /proc/$$/status | tr -dc 0-9 > adopter.new && mv adopter.new adopter' &
exec zip "$@"
SCRIPT
cat > after <<'SCRIPT'
#!/bin/sh
for _ in $(seq 200); do [ -e adopter ] && break; sleep 0.05; done
exec zip "$@"
SCRIPT
chmod +x leave after
printf '%s\r\n' "./after -q" "./leave -q -d" AD.TXT > HAWKLET.CFG
put HAWKLET.DEL 'JUNK1.TXT\r\nJUNK2.TXT\r\nJUNK3.TXT\r\nJUNK4.TXT\r\nJUNK5.TXT\r\n'
put HAWKLET.LST 'NEST.TXT\r\n'
echo "the ad" > AD.TXT
echo keep > KEEP.TXT
echo junk > JUNK1.TXT
zip -q ARC.ZIP KEEP.TXT JUNK1.TXT && rm JUNK1.TXT
"$HAWKLET" ARC.ZIP > log 2>&1 < /dev/null &
hawklet_pid=$!
wait "$hawklet_pid"
check "the run with a process left behind completed" 0 "$?"
check "what the first command left behind became hawklet's child" "$hawklet_pid" \
  "$(cat adopter 2>/dev/null)"

finish
