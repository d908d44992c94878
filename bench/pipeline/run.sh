#!/usr/bin/env bash
# run.sh [build folder...] [bench options...]: serves python3.11-doc's HTML
# pages with nginx on 127.0.0.2 and a high port, and measures the pipeline's
# CPU time per URL against link extraction alone over the same pages.
# With several build folders (for example one of an older revision), their
# benchmarks take turns on the same server, one round each at a time, and
# the medians of every build are set side by side. TRELLIQ_BENCH_ROOT serves
# another folder (small_pages.py makes one of small pages).
set -euo pipefail
cd "$(dirname "$0")/../.."
builds=()
while [[ $# -gt 0 && -d $1 ]]; do
  builds+=("$1")
  shift
done
((${#builds[@]})) || builds=(build)
rounds=5
options=()
while [[ $# -gt 0 ]]; do
  if [[ $1 == --rounds && $# -gt 1 ]]; then
    rounds=$2
    shift 2
  else
    options+=("$1")
    shift
  fi
done
root=${TRELLIQ_BENCH_ROOT:-/usr/share/doc/python3.11/html}
port=${TRELLIQ_BENCH_PORT:-18641}
if [[ ! -d $root ]]; then
  echo "run.sh: $root is missing (run: bash scripts/setup.sh)" >&2
  exit 1
fi
for build in "${builds[@]}"; do
  if [[ ! -x $build/bin/trelliq_pipeline_bench ]]; then
    echo "run.sh: build it first: cmake --build $build --target trelliq_pipeline_bench" >&2
    exit 1
  fi
done
run=$(mktemp -d)
trap 'bash samples/serve.sh stop "$run"; rm -rf "$run"' EXIT
bash samples/serve.sh start "$root" "$port" "$run"
if ((${#builds[@]} == 1)); then
  "${builds[0]}/bin/trelliq_pipeline_bench" --base "http://127.0.0.2:$port" --root "$root" \
    --rounds "$rounds" "${options[@]}"
  exit
fi
for ((round = 1; round <= rounds; round++)); do
  for i in "${!builds[@]}"; do
    "${builds[$i]}/bin/trelliq_pipeline_bench" --base "http://127.0.0.2:$port" --root "$root" \
      --rounds 1 "${options[@]}" >"$run/out.$i.$round"
  done
done
python3 - "$run" "$rounds" "${builds[@]}" <<'PY'
import re, statistics, sys
run, rounds, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
print(f"{'build':<28} {'extraction CPU us/URL':>22} {'pipeline CPU us/URL':>20} "
      f"{'pipeline wall us/URL':>21} {'pipeline / extraction':>22}")
for i, build in enumerate(builds):
    extract, cpu, wall = [], [], []
    for r in range(1, rounds + 1):
        text = open(f"{run}/out.{i}.{r}").read()
        e = re.search(r"^link extraction alone \S+\s+(\d+)", text, re.M)
        p = re.search(r"^pipeline \(.*?\)\s+(\d+)\s+(\d+)", text, re.M)
        extract.append(int(e.group(1)))
        cpu.append(int(p.group(1)))
        wall.append(int(p.group(2)))
    e, c, w = (statistics.median(v) for v in (extract, cpu, wall))
    print(f"{build:<28} {e:>22.0f} {c:>20.0f} {w:>21.0f} {c / e:>22.2f}")
print(f"medians of {rounds} rounds, taken in turns")
first = open(f"{run}/out.0.1").read().splitlines()[:2]
print("\n".join(first))
PY
