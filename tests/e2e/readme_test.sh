#!/bin/bash
# The marked shell blocks of the README and the guide, typed as a reader would: HAWKLET
# installed into a scratch prefix on PATH, a scratch home, and one shell for each section (a
# "## " heading), which runs the section's blocks in order, so a block goes on where the one
# before it left off (its directory, its variables). The sections run in the order they are
# read, the README's first, all in the one home, so a section may use what one before it made.
#   <!-- doc-test -->          on the line before a shell block: the block is run.
#   <!-- doc-test output -->   on the line before a plain block after it: what that block prints
#                              (standard output and error), which must be what it printed.
# Every command of a block that fails where its status is not tested (an ERR trap) fails the
# test; a command expected to fail says so in the block (`|| echo "exit status $?"`), and its
# output block shows the status. Output is compared line by line in any order (the batch's
# verdicts come as the workers end), blanks squeezed and blank lines dropped, after the same
# normalisation on both sides: every time ("0.03 s") reads 0.00 s, the home reads ~, and each
# ad entry of the installed HAWKLET.LST reads <ad> (hawklet picks one at random). "..." in a
# shown line stands for any text.
IMAGE=$2  # $1, the built hawklet, is not run: the README's blocks run the installed one
. "$(dirname "$0")/lib.sh"
BUILD=$HAWKLET_BUILD
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)

prefix="$SCRATCH/prefix"
cmake --install "$BUILD" --prefix "$prefix" > "$SCRATCH/install.log" 2>&1 ||
  { fail "cmake --install"; finish; }
home="$SCRATCH/home"
mkdir -p "$home"

# The marked blocks as files: section-F-NN/block-MM.sh, and block-MM.expect for a shown output,
# F the document's place in the list, NN the section's in the document.
documents=(README.md doc/guide.md)
for i in "${!documents[@]}"; do
  document=${documents[$i]}
  SCRATCH="$SCRATCH" DOCUMENT="$document" PLACE=$((i + 1)) perl -ne '
  BEGIN { $sec = 0; $n = 0; $want = ""; $in = 0; }
  if (!$in && /^## /) { $sec++; next; }
  if (!$in && /^<!-- doc-test -->\s*$/) { $want = "sh"; next; }
  if (!$in && /^<!-- doc-test output -->\s*$/) { $want = "expect"; next; }
  if ($want && /^```(\w*)\s*$/) {
    my $lang = $1;
    die "$ENV{DOCUMENT}: a doc-test block that is no shell block\n" if $want eq "sh" && $lang !~ /^(sh|bash)$/;
    die "$ENV{DOCUMENT}: an output block before any doc-test block\n" if $want eq "expect" && !$n;
    $n++ if $want eq "sh";
    my $dir = sprintf("%s/section-%d-%02d", $ENV{SCRATCH}, $ENV{PLACE}, $sec);
    mkdir $dir;
    open(OUT, ">", sprintf("%s/block-%02d.%s", $dir, $n, $want)) or die;
    $in = 1; $want = ""; next;
  }
  if ($in && /^```\s*$/) { $in = 0; close(OUT); next; }
  print OUT $_ if $in;
  $want = "" if !/^\s*$/ && !$in;
' "$SOURCE/$document" || { fail "the doc-test marks of $document"; finish; }
done
sections=("$SCRATCH"/section-*)
check "the README and the guide have marked blocks" "yes" "$([ -d "${sections[0]}" ] && echo yes || echo no)"

ads=$(tr -d '\r' < "$prefix/share/hawklet/examples/zip/HAWKLET.LST" | grep -v '^$' | paste -sd'|')
# The normalised, sorted lines of a block's output (shown or printed).
normal() {
  HOME_DIR="$home" ADS="$ads" perl -ne '
    s/\r$//; s/\Q$ENV{HOME_DIR}\E/~/g; s/\b\d+\.\d+ s\b/0.00 s/g;
    s/(?<![\w.])(?:$ENV{ADS})(?![\w.])/<ad>/g; s/\s+/ /g; s/^ | $//g;
    print "$_\n" if length;' "$1" | LC_ALL=C sort
}
# Whether the printed lines are the shown ones: each shown line, "..." standing for any text,
# takes exactly one printed line.
same_lines() {  # same_lines SHOWN PRINTED
  perl -e '
    open(my $s, "<", $ARGV[0]) or die; my @shown = map { chomp; $_ } <$s>;
    open(my $p, "<", $ARGV[1]) or die; my @printed = map { chomp; $_ } <$p>;
    # The exact lines first, so that a pattern cannot take the line an exact one needs.
    for my $pass (0, 1) {
      for my $i (0 .. $#shown) {
        next if !defined $shown[$i] || ($pass == 0) == ($shown[$i] =~ /\.\.\./);
        my $re = join(".*", map { quotemeta } split(/\.\.\./, $shown[$i], -1));
        for my $j (0 .. $#printed) {
          next if !defined $printed[$j] || $printed[$j] !~ /^$re$/;
          undef $shown[$i]; undef $printed[$j]; last;
        }
      }
    }
    my @missing = grep { defined } @shown; my @extra = grep { defined } @printed;
    print "  shown, not printed: $_\n" for @missing;
    print "  printed, not shown: $_\n" for @extra;
    exit(@missing || @extra ? 1 : 0);' "$1" "$2"
}

for section in "${sections[@]}"; do
  # One shell for the section: each block sourced in turn with its output kept apart.
  driver="$section/driver.sh"
  {
    echo "set -E -o pipefail"
    echo "trap 'echo \"status \$? from: \$BASH_COMMAND\" >> \"\$DOC_ERRORS\"' ERR"
    for block in "$section"/block-*.sh; do
      echo "DOC_ERRORS='${block%.sh}.errors'"
      echo ". '$block' > '${block%.sh}.out' 2>&1 < /dev/null"
    done
  } > "$driver"
  (cd "$home" && HOME="$home" XDG_CONFIG_HOME='' PATH="$prefix/bin:$PATH" HAWKLET_SETUP='' \
     bash "$driver" < /dev/null > "$section/driver.log" 2>&1)
  for block in "$section"/block-*.sh; do
    place=$(basename "$section"); place=${place#section-}
    name="${documents[${place%%-*} - 1]} block ${place#*-}/$(basename "$block" .sh)"
    base=${block%.sh}
    problems=""
    # The block's own sourcing fails too when its last command did: that line says nothing new.
    errors=$(grep -v "from: \. '" "$base.errors" 2>/dev/null | sort -u | tr '\n' ' ')
    [ -n "$errors" ] && problems="a command failed: $errors"
    if [ -e "$base.expect" ]; then
      normal "$base.expect" > "$base.expect.n"
      normal "$base.out" > "$base.out.n"
      if ! same_lines "$base.expect.n" "$base.out.n" > "$base.diff"; then
        problems="$problems${problems:+; }its output is not the one the document shows"
      fi
    fi
    if [ -z "$problems" ]; then
      pass "$name"
    else
      fail "$name: $problems"
      sed 's/^/  $ /' "$block"
      [ -s "$base.diff" ] && cat "$base.diff"
      tail -20 "$base.out" | sed 's/^/  | /'
    fi
  done
  [ -s "$section/driver.log" ] && fail "$(basename "$section"): the shell itself said: $(cat "$section/driver.log")"
done

finish
