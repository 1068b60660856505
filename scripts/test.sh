#!/bin/bash
# Builds HAWKLET and runs every test through CTest: once as released, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. It fails as well on a compiler warning, on
# code clang-format would lay out otherwise, on a clang-tidy finding (.clang-tidy), and on what
# the unit test shellcheck finds in any shell script.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/needs.sh
hawklet_install_needs gtest tmux luit 7zip arj lha arc ansilove man lintian dpkg-dev debhelper systemd-analyze clang clang-format clang-tidy strace time python3 \
  cli11 json magic archive zlib xxhash lzma xz parallel shellcheck

jobs=$(nproc 2>/dev/null || echo 2)

# The layout first: it takes a second, and a difference is shown as the lines to change.
find src tests \( -name '*.cc' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHAWKLET_TESTS=ON -DHAWKLET_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build -j "$jobs"
# clang-tidy over every file the build compiles, from its compile_commands.json.
run-clang-tidy -p build -j "$jobs" -quiet "$PWD/(src|tests)/"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Debian package comes from the source, not from a build: built and checked once, above.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DHAWKLET_SANITIZE=ON -DHAWKLET_TESTS=ON \
  -DHAWKLET_WERROR=ON -DHAWKLET_PACKAGE_TEST=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# The fuzz targets, built with clang, each run briefly from its checked-in seeds.
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAWKLET_FUZZ=ON \
  -DHAWKLET_TESTS=OFF -DHAWKLET_WERROR=ON
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
