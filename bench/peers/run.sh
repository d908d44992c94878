#!/usr/bin/env bash
# run.sh [build dir]: Trelliq against wget2, side by side in one run, on
# python3.11-doc's HTML and on a generated site of 50,000 pages.
#
# Each site is served by nginx on 127.0.0.2 (the samples' configuration:
# gzip, keep-alive) and crawled TRELLIQ_PEER_ROUNDS times (default 3) by
# each crawler, the two taking turns (the first of a round alternates), each
# crawl against a fresh nginx whose access log records what the crawler
# asked for. wget2: depth 5, same host only, 6 threads, spider mode, no
# robots.txt. Trelliq: its core through peer_crawl_driver (depth 5, the host
# as include scope, 6 workers, no admission pacing). Prints the medians
# (wall time, CPU per page, peak memory, from /usr/bin/time -v) and the
# difference between the sets of HTML pages fetched.
#
# TRELLIQ_PEER_SITES: which sites, "docs generated" by default.
# TRELLIQ_PEER_DOCS: the documentation folder (/usr/share/doc/python3.11/html).
# TRELLIQ_PEER_SITE, TRELLIQ_PEER_PAGES: the generated site's folder
#   (${TMPDIR:-/tmp}/trelliq-peer-site-PAGES, written by generate_site.py when
#   missing, about 800 MB) and its size (50000).
# TRELLIQ_PEER_PROFILE=1: afterwards one more Trelliq crawl of each site under
#   a system-wide `perf record`, reported for the driver's process only (a
#   per-process profile with call graphs slows a crawl of many threads).
# TRELLIQ_PEER_KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
docs=${TRELLIQ_PEER_DOCS:-/usr/share/doc/python3.11/html}
pages=${TRELLIQ_PEER_PAGES:-50000}
generated=${TRELLIQ_PEER_SITE:-${TMPDIR:-/tmp}/trelliq-peer-site-$pages}
sites=${TRELLIQ_PEER_SITES:-docs generated}
rounds=${TRELLIQ_PEER_ROUNDS:-3}
port=${TRELLIQ_PEER_PORT:-28517}
driver=$build/bin/peer_crawl_driver
cli=$build/bin/trelliq-cli

for need in /usr/bin/time "$(command -v python3 || echo python3)" "$(command -v wget2 || echo wget2)" "$driver" "$cli"; do
  if [[ ! -e $need ]]; then
    echo "peers: $need is missing (bash scripts/setup.sh installs the packages; build with benchmarks on)" >&2
    exit 1
  fi
done
if [[ -n ${TRELLIQ_PEER_PROFILE:-} ]] && ! command -v perf >/dev/null; then
  echo "peers: perf is missing (apt-get install linux-perf) for TRELLIQ_PEER_PROFILE" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/trelliq-peers.XXXXXX")
running=""
cleanup() {
  [[ -n $running ]] && bash samples/serve.sh stop "$running" 2>/dev/null
  if [[ -z ${TRELLIQ_PEER_KEEP:-} ]]; then rm -rf "$work"; else echo "peers: kept $work"; fi
}
trap cleanup EXIT
origin=http://127.0.0.2:$port
start=$origin/index.html

serve() {  # serve <site> <run folder>
  running=$2
  bash samples/serve.sh start "$1" "$port" "$2"
}
unserve() {
  bash samples/serve.sh stop "$running"
  running=""
}

crawl_wget2() {  # crawl_wget2 <site> <folder>
  serve "$1" "$2/nginx-wget2"
  mkdir -p "$2/wget2-out"
  # wget2 exits with 8 when it met error statuses (the docs have a few 404s).
  (cd "$2/wget2-out" && /usr/bin/time -v -o "$2/wget2.time" \
    wget2 --spider --recursive --level=5 --robots=off --max-threads=6 --no-verbose \
    --output-file="$2/wget2.log" "$start") || true
  unserve
  rm -rf "$2/wget2-out"
}

new_task() {  # new_task <task file>
  "$cli" --home "$work/home" new "$1" --depth 5 "$start" >/dev/null 2>&1
  "$cli" --home "$work/home" set "$1" maxThread=6 --include "$origin/" >/dev/null
}

crawl_trelliq() {  # crawl_trelliq <site> <folder>
  new_task "$2/peer.TRQv8"
  serve "$1" "$2/nginx-trelliq"
  /usr/bin/time -v -o "$2/trelliq.time" "$driver" --home "$work/home" "$2/peer.TRQv8" \
    >"$2/trelliq.out"
  unserve
  rm -rf "$2/peer.TRQv8.files"
}

profile_trelliq() {  # profile_trelliq <site> <folder> <samples per second and core>
  new_task "$2/profile.TRQv8"
  serve "$1" "$2/nginx-profile"
  # System-wide, so that no per-thread set-up slows the crawl; the report
  # keeps the driver's process only.
  perf record -a -g -e cpu-clock -F "$3" -o "$2/perf.data" -- bash -c \
    '"$0" --home "$1" "$2" >"$3" & echo $! >"$4"; wait $!' \
    "$driver" "$work/home" "$2/profile.TRQv8" "$2/profile.out" "$2/profile.pid" 2>/dev/null
  unserve
  echo "-- profile of Trelliq: perf record -a -g, the driver's process only ($(cat "$2/profile.out"))"
  python3 bench/peers/profile.py "$2/perf.data" "$(cat "$2/profile.pid")" 30
  rm -rf "$2/profile.TRQv8.files"
}

mkdir -p "$work/home"
cp "$build/bin/_dbt" "$work/home/"
[[ -e $build/bin/code.ini ]] && cp "$build/bin/code.ini" "$work/home/"

echo "peers: $(nproc --all) cores, $(nproc) of them for this run; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in $sites; do
  case $name in
    docs) site=$docs ;;
    generated)
      site=$generated
      if [[ ! -e $site/index.html ]]; then
        echo "== generating $pages pages in $site"
        python3 bench/peers/generate_site.py "$site" "$pages"
      fi
      ;;
    *)
      echo "peers: unknown site $name (docs or generated)" >&2
      exit 2
      ;;
  esac
  if [[ ! -e $site/index.html ]]; then
    echo "peers: $site/index.html is missing (bash scripts/setup.sh installs python3.11-doc)" >&2
    exit 1
  fi
  echo "== $name: $site, $rounds rounds"
  for ((r = 1; r <= rounds; r++)); do
    folder=$work/$name/round$r
    mkdir -p "$folder"
    if ((r % 2)); then
      crawl_wget2 "$site" "$folder"
      crawl_trelliq "$site" "$folder"
    else
      crawl_trelliq "$site" "$folder"
      crawl_wget2 "$site" "$folder"
    fi
  done
  python3 bench/peers/compare.py "$work/$name"
  if [[ -n ${TRELLIQ_PEER_PROFILE:-} ]]; then
    # Enough samples on the small site, a perf.data of some 100 MB on the large one.
    profile_trelliq "$site" "$work/$name" "$([[ $name == docs ]] && echo 4000 || echo 1000)"
  fi
done
echo "peers: load after: $(cut -d' ' -f1-3 /proc/loadavg)"
