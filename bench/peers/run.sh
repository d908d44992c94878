#!/usr/bin/env bash
# run.sh [build dir]: Trelliq against wget2 on one real documentation site.
#
# Serves python3.11-doc's HTML (/usr/share/doc/python3.11/html) with nginx
# on 127.0.0.2, crawls it once with wget2 (depth 5, same host only, 6
# threads, spider mode, no robots.txt) and once with Trelliq's core through
# peer_crawl_driver (depth 5, the host as include scope, 6 workers, no
# admission pacing), each against a fresh nginx whose access log records
# what the crawler asked for. Prints pages per second, CPU seconds per URL,
# peak memory and the difference between the sets of HTML pages fetched.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
docs=${TRELLIQ_PEER_DOCS:-/usr/share/doc/python3.11/html}
port=${TRELLIQ_PEER_PORT:-28517}
driver=$build/bin/peer_crawl_driver
cli=$build/bin/trelliq-cli

for need in "$docs/index.html" /usr/bin/time "$(command -v python3 || echo python3)" "$(command -v wget2 || echo wget2)" "$driver" "$cli"; do
  if [[ ! -e $need ]]; then
    echo "peers: $need is missing (bash scripts/setup.sh installs the packages; build with benchmarks on)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/trelliq-peers.XXXXXX")
cleanup() {
  bash samples/serve.sh stop "$work/nginx-wget2" 2>/dev/null || true
  bash samples/serve.sh stop "$work/nginx-trelliq" 2>/dev/null || true
  if [[ -z ${TRELLIQ_PEER_KEEP:-} ]]; then rm -rf "$work"; else echo "peers: kept $work"; fi
}
trap cleanup EXIT
origin=http://127.0.0.2:$port
start=$origin/index.html

echo "== wget2 on $docs"
bash samples/serve.sh start "$docs" "$port" "$work/nginx-wget2"
mkdir -p "$work/wget2-out"
# wget2 exits with 8 when it met error statuses (the site has a few 404s).
(cd "$work/wget2-out" && /usr/bin/time -v -o "$work/wget2.time" \
  wget2 --spider --recursive --level=5 --robots=off --max-threads=6 --no-verbose \
  --output-file="$work/wget2.log" "$start") || true
bash samples/serve.sh stop "$work/nginx-wget2"

echo "== Trelliq (peer_crawl_driver) on $docs"
mkdir -p "$work/home"
cp "$build/bin/_dbt" "$work/home/"
[[ -e $build/bin/code.ini ]] && cp "$build/bin/code.ini" "$work/home/"
"$cli" --home "$work/home" new "$work/peer.TRQv8" --depth 5 "$start" >/dev/null
"$cli" --home "$work/home" set "$work/peer.TRQv8" maxThread=6 --include "$origin/" >/dev/null
bash samples/serve.sh start "$docs" "$port" "$work/nginx-trelliq"
/usr/bin/time -v -o "$work/trelliq.time" "$driver" --home "$work/home" "$work/peer.TRQv8" \
  >"$work/trelliq.out"
bash samples/serve.sh stop "$work/nginx-trelliq"

python3 bench/peers/compare.py "$work"
if [[ -n ${TRELLIQ_PEER_PROFILE:-} ]]; then
  if ! command -v perf >/dev/null; then
    echo "peers: perf is missing (apt-get install linux-perf) for TRELLIQ_PEER_PROFILE" >&2
    exit 1
  fi
  echo "== profile of Trelliq (perf record, top symbols)"
  "$cli" --home "$work/home" new "$work/profile.TRQv8" --depth 5 "$start" >/dev/null
  "$cli" --home "$work/home" set "$work/profile.TRQv8" maxThread=6 --include "$origin/" >/dev/null
  bash samples/serve.sh start "$docs" "$port" "$work/nginx-trelliq"
  perf record -q -g -o "$work/perf.data" "$driver" --home "$work/home" "$work/profile.TRQv8" >/dev/null 2>&1
  bash samples/serve.sh stop "$work/nginx-trelliq"
  perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null | grep -v '^#' | grep '%' | head -40
fi
