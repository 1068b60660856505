#!/bin/bash
# Builds the Debian package of what the build installs:
#   scripts/make_deb.sh BUILD-DIR [OUTPUT-DIR]
# Everything `cmake --install` puts under /usr goes in, so a new program or manual page is
# packaged once it is installed. Binaries are stripped, manual pages gzipped, Depends is what
# dpkg-shlibdeps finds the binaries need. Prints the package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$(cd "${1:?usage: make_deb.sh BUILD-DIR [OUTPUT-DIR]}" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)

version=$(sed -n 's/^project(hawklet VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
changelog_version=$(sed -n '1s/^hawklet (\([^)]*\)).*/\1/p' "$here/deb/changelog")
if [ "$version" != "$changelog_version" ]; then
  echo "make_deb.sh: CMakeLists.txt says $version, scripts/deb/changelog $changelog_version" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
maintainer="HAWKLET developers <hawklet@users.noreply.github.com>"

work=$(mktemp -d "${TMPDIR:-/tmp}/hawklet-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr > "$work/install.log"

# Modes as Debian wants them, whatever the umask was.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
mapfile -t programs < <(find "$root/usr/bin" -type f | sort)
elves=()
for f in "${programs[@]}"; do
  chmod 0755 "$f"
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = "177ELF" ]; then
    # What dh_strip does to an executable: no symbols, no comment or note sections.
    strip --remove-section=.comment --remove-section=.note "$f"
    elves+=("$f")
  fi
done

# Manual pages are kept gzipped, without a name or time stamp in the header.
find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +

doc="$root/usr/share/doc/hawklet"
mkdir -p "$doc"
gzip -9nc "$here/deb/changelog" > "$doc/changelog.gz"
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: hawklet"
  echo "Upstream-Contact: $maintainer"
  echo
  echo "Files: *"
  echo "Copyright: 2026 HAWKLET developers"
  echo "License: Expat"
  echo
  echo "License: Expat"
  # The MIT licence as LICENSE holds it, without its title and copyright line; an empty line
  # of the body is written " ." as the format asks.
  sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /'
} > "$doc/copyright"
chmod 0644 "$doc"/*

# Depends: what the binaries are linked against, as dpkg-shlibdeps works it out. It reads the
# package's name from a debian/control, which a small one in the work directory supplies.
mkdir -p "$work/shlibs/debian"
printf 'Source: hawklet\n\nPackage: hawklet\nArchitecture: any\n' > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elves[@]}" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p')
if [ -z "$depends" ]; then
  cat "$work/shlibdeps.log" >&2
  echo "make_deb.sh: dpkg-shlibdeps found no dependencies" >&2
  exit 1
fi

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<EOF
Package: hawklet
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Recommends: zip | 7zip | arj
Suggests: jlha-utils
Section: utils
Priority: optional
Description: puts an advertisement into archives and deletes unwanted files
 For the operator of a collection of downloadable archives, hawklet deletes
 up to five unwanted files from an archive and adds an advertisement file
 under a name picked at random, by running the archiver commands the operator
 configures (zip, 7-Zip, arj, lha, arc, ...). With /ADS it is a full-screen
 editor for its three setup files; hawklet-image makes its banner picture
 from ANSI art or text.
EOF
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb="$out/hawklet_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" > /dev/null
echo "$deb"
