#!/usr/bin/env bash
# Runs link extraction against html5lib (python3-html5lib) on freshly
# generated tag soup for a while: the differential test of the normal suite
# runs a fixed set of pages, this one new pages every time. FUZZ_SECONDS
# scales the time as it does for the fuzz targets (default 6, so 60 s).
# Pages that read differently are kept in build/differential-pages.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${TRELLIQ_BUILD_DIR:-build}
seconds=$((${FUZZ_SECONDS:-6} * 10))

if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$dir" -j "${TRELLIQ_JOBS:-$(nproc)}" --target links_differential_tests

pages="$dir/differential-pages"
rm -rf "$pages"
mkdir -p "$pages"
echo "html differential: generated pages for ${seconds} s"
if ! TRELLIQ_DIFFERENTIAL_SECONDS=$seconds TRELLIQ_DIFFERENTIAL_DUMP="$pages" \
    "$dir/bin/links_differential_tests" \
    --gtest_filter=HtmlDifferentialTest.GeneratedTagSoupReadsAsTheOracleReadsIt; then
  echo "html differential: FAILED; the pages are in $pages (TRELLIQ_DIFFERENTIAL_SEED repeats the run)"
  exit 1
fi
rmdir "$pages" 2>/dev/null || true
