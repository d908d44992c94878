#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the command-line front end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DTRELLIQ_TESTS=OFF -DTRELLIQ_BENCH=OFF
if [[ -x scripts/demo.sh ]]; then
  exec bash scripts/demo.sh build-release
fi
build-release/bin/trelliq-cli
