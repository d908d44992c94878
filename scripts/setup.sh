#!/usr/bin/env bash
# Installs every system package that building, testing and benchmarking
# Trelliq need on Debian 12. Idempotent: does nothing when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev clang-format
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev libicu-dev zlib1g-dev
  qt6-base-dev qt6-svg-dev qt6-translations-l10n fonts-wqy-microhei
  xvfb jwm xdotool
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  dpkg-dev librsvg2-bin desktop-file-utils appstream xdg-utils libfile-mimeinfo-perl shared-mime-info man-db bash-completion
  nginx wget2 python3.11-doc python3 python3-html5lib openssl ca-certificates procps time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "setup: installing ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  SUDO=sudo
else
  SUDO=
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
