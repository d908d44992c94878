#!/usr/bin/env bash
# Runs every test: the suite in a normal build, again under AddressSanitizer
# with UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# and the extra checks of scripts/ci.d/. Installs what is missing first.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

failed=0
jobs=${TRELLIQ_JOBS:-$(nproc)}
started=$SECONDS
elapsed() { echo "--- $1: $((SECONDS - started)) s since the start"; }
run_suite() {  # run_suite <name> <build dir> <ctest args...>
  local name=$1 dir=$2
  shift 2
  echo "=== $name ==="
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@") || failed=1
  elapsed "$name"
}

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTRELLIQ_BENCH=ON || exit 1
run_suite "tests" build

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTRELLIQ_SANITIZE=address \
  -DTRELLIQ_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 || exit 1
run_suite "tests under AddressSanitizer and UndefinedBehaviorSanitizer" build-asan

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
TRELLIQ_TARGETS="--target threaded_tests" bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DTRELLIQ_SANITIZE=thread \
  -DTRELLIQ_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 || exit 1
run_suite "threaded tests under ThreadSanitizer" build-tsan -L threaded

for extra in scripts/ci.d/*.sh; do
  [[ -e "$extra" ]] || continue
  echo "=== $(basename "$extra" .sh) ==="
  bash "$extra" || failed=1
  elapsed "$(basename "$extra" .sh)"
done

if ((failed)); then
  echo "SOME TESTS FAILED"
  exit 1
fi
echo "ALL TESTS PASSED"
