#!/usr/bin/env bash
# build.sh <build dir> [cmake options...]: configures (once) and builds.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
fi
jobs=${TRELLIQ_JOBS:-$(nproc)}
cmake --build "$dir" -j "$jobs" ${TRELLIQ_TARGETS:-}
