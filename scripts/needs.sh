# shellcheck shell=bash
# Installs what building and testing HAWKLET needs, from Debian's packages, when it is missing.
# Sourced by scripts/test.sh and scripts/demo.sh.
hawklet_install_needs() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v g++ >/dev/null || missing+=(g++)
  command -v make >/dev/null || missing+=(make)
  command -v perl >/dev/null || missing+=(perl)
  command -v zip >/dev/null || missing+=(zip)
  command -v unzip >/dev/null || missing+=(unzip)
  for extra in "$@"; do
    case "$extra" in
      gtest) [ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev) ;;
      tmux) command -v tmux >/dev/null || missing+=(tmux) ;;
      # x11-utils' old luit has no code page 437 of its own; the luit package's takes its place.
      luit) luit -V 2>&1 | grep -q '^luit - [2-9]' || missing+=(luit) ;;
      7zip) command -v 7zz >/dev/null || command -v 7z >/dev/null || missing+=(7zip) ;;
      arj) command -v arj >/dev/null || missing+=(arj) ;;
      lha) command -v lha >/dev/null || missing+=(jlha-utils) ;;
      arc) command -v arc >/dev/null || missing+=(arc) ;;
      lintian) command -v lintian >/dev/null || missing+=(lintian) ;;
      dpkg-dev) command -v dpkg-buildpackage >/dev/null || missing+=(dpkg-dev) ;;
      debhelper) command -v dh >/dev/null || missing+=(debhelper) ;;
      systemd-analyze) command -v systemd-analyze >/dev/null || missing+=(systemd) ;;
      ansilove) [ -e /usr/include/ansilove.h ] || missing+=(libansilove-dev) ;;
      man) command -v man >/dev/null || missing+=(man-db) ;;
      clang) command -v clang++ >/dev/null || missing+=(clang) ;;
      clang-format) command -v clang-format >/dev/null || missing+=(clang-format) ;;
      clang-tidy) command -v run-clang-tidy >/dev/null || missing+=(clang-tidy) ;;
      strace) command -v strace >/dev/null || missing+=(strace) ;;
      time) [ -x /usr/bin/time ] || missing+=(time) ;;
      python3) command -v python3 >/dev/null || missing+=(python3) ;;
      cli11) [ -e /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev) ;;
      json) [ -e /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev) ;;
      magic) [ -e /usr/include/magic.h ] || missing+=(libmagic-dev) ;;
      archive) [ -e /usr/include/archive.h ] || missing+=(libarchive-dev) ;;
      zlib) [ -e /usr/include/zlib.h ] || missing+=(zlib1g-dev) ;;
      xxhash) [ -e /usr/include/xxhash.h ] || missing+=(libxxhash-dev) ;;
      lzma) [ -e /usr/include/lzma.h ] || missing+=(liblzma-dev) ;;
      xz) command -v xz >/dev/null || missing+=(xz-utils) ;;
      parallel) command -v parallel >/dev/null || missing+=(parallel) ;;
      shellcheck) command -v shellcheck >/dev/null || missing+=(shellcheck) ;;
    esac
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
}
