#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on, coverage for the fuzzer) in build-fuzz and
# runs each one briefly from the seed corpus of tests/fuzz/corpus/. New
# inputs go to a scratch folder, so the seeds in the repository stay as they are.
# FUZZ_SECONDS sets the time per target (default 6).
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-fuzz
seconds=${FUZZ_SECONDS:-6}
fuzzers=(link_extraction encode_url url_helpers scope)

if [[ ! -f "$dir/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRELLIQ_SANITIZE=address -DTRELLIQ_WERROR=OFF -DTRELLIQ_BENCH=OFF -DTRELLIQ_FUZZ=ON \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
targets=()
for f in "${fuzzers[@]}"; do targets+=("${f}_fuzzer"); done
cmake --build "$dir" -j "${TRELLIQ_JOBS:-$(nproc)}" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for f in "${fuzzers[@]}"; do
  mkdir -p "$scratch/$f"
  echo "fuzz: ${f} for ${seconds} s"
  if ! "$dir/bin/${f}_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=0 -artifact_prefix="$scratch/$f-" \
      "$scratch/$f" "tests/fuzz/corpus/$f" >"$scratch/$f.log" 2>&1; then
    echo "fuzz: ${f} FAILED"
    tail -n 60 "$scratch/$f.log"
    for crash in "$scratch/$f"-*; do
      [[ -e "$crash" ]] && { echo "input (base64):"; base64 "$crash"; }
    done
    status=1
  fi
done
exit $status
