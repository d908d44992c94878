#!/usr/bin/env bash
# run.sh [build folder] [bench options...]: serves python3.11-doc's HTML pages
# with nginx on 127.0.0.2 and a high port, and measures the pipeline's CPU
# time per URL against link extraction alone over the same pages.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
root=/usr/share/doc/python3.11/html
port=${TRELLIQ_BENCH_PORT:-18641}
if [[ ! -d $root ]]; then
  echo "run.sh: $root is missing (run: bash scripts/setup.sh)" >&2
  exit 1
fi
if [[ ! -x $build/bin/trelliq_pipeline_bench ]]; then
  echo "run.sh: build it first: cmake --build $build --target trelliq_pipeline_bench" >&2
  exit 1
fi
run=$(mktemp -d)
trap 'bash samples/serve.sh stop "$run"; rm -rf "$run"' EXIT
bash samples/serve.sh start "$root" "$port" "$run"
"$build/bin/trelliq_pipeline_bench" --base "http://127.0.0.2:$port" --root "$root" "$@"
