#!/usr/bin/env bash
# package.sh [build dir]: builds the Debian package trelliq_<version>_amd64.deb
# from a Release build (default: build, the one scripts/test.sh makes; it is
# configured and built first when needed) and prints its path. Install it
# with: apt install ./build/package/trelliq_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release

# The programs look for their files under the prefix that they were built
# for, so the package can only be made from a build for /usr.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [[ $prefix != /usr ]]; then
  echo "package: $build is configured for the prefix '$prefix', the package installs under /usr;" >&2
  echo "package: configure it for /usr (cmake -S . -B $build -DCMAKE_INSTALL_PREFIX=/usr) and run this again" >&2
  exit 1
fi

rm -rf "$build/package"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
  echo "package: cpack failed; its output:" >&2
  cat "$build/cpack.log" >&2
  exit 1
}
deb=$(find "$build/package" -maxdepth 1 -name 'trelliq_*_amd64.deb' -print -quit)
if [[ -z $deb ]]; then
  echo "package: cpack made no trelliq_*_amd64.deb (see $build/cpack.log)" >&2
  exit 1
fi
echo "$deb"
