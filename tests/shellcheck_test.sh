#!/bin/bash
# Runs shellcheck over every shell script of the source tree: each *.sh, and each file whose first
# line starts it with sh or bash (.ci/run, the Debian maintainer scripts). It walks the folders
# rather than asking git, so a source tarball is checked the same; a build folder (one holding a
# CMakeCache.txt) is left out. The rules it runs by are in the tree's .shellcheckrc.
#   tests/shellcheck_test.sh [SOURCE]
set -u
source_dir=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$source_dir" || exit 1
command -v shellcheck > /dev/null || { echo "no shellcheck here (scripts/needs.sh)"; exit 1; }

scripts=()
while IFS= read -r -d '' file; do
  case "$file" in
    *.sh) scripts+=("$file") ;;
    *) IFS= read -r first < "$file" && [[ $first =~ ^#!.*[/\ ](sh|bash)([[:space:]]|$) ]] &&
         scripts+=("$file") ;;
  esac
done < <(find . \( -name .git -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune \
           -o -type f -print0 | sort -z)

if [ ${#scripts[@]} -eq 0 ]; then
  echo "no shell script found under $source_dir"
  exit 1
fi
# Run from the top, so a script's ". scripts/needs.sh" is followed as the script itself finds it;
# a few scripts to a shellcheck, side by side (xargs fails when one of them does).
jobs=$(nproc 2>/dev/null || echo 2)
if printf '%s\0' "${scripts[@]}" | xargs -0 -n 3 -P "$jobs" shellcheck --format=gcc; then
  echo "shellcheck: ${#scripts[@]} scripts, no finding"
else
  echo "shellcheck found the above in ${#scripts[@]} scripts: fix each, or disable one check on its"
  echo "line with the reason: # shellcheck disable=SCnnnn  # why"
  exit 1
fi
