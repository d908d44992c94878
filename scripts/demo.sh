#!/usr/bin/env bash
# demo.sh [build dir]: a real crawl of the sample site in samples/site.
# Serves it with nginx on 127.0.0.2:28417, creates a task in a fresh
# temporary folder, crawls it to the end with trelliq-cli, prints the
# statistics and the Page table. When a display is available and the desktop
# app is built, it then opens the crawled task in the app (the site stays
# served, so its pages open from the run logs) until the window is closed.
# TRELLIQ_DEMO_WINDOW=0 leaves the window out. nginx is stopped again at the
# end (also on failure).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
cli=$build/bin/trelliq-cli
port=28417
site_url=http://127.0.0.2:$port

if [[ ! -x $cli ]]; then
  echo "demo: $cli is missing; build first (bash scripts/build.sh $build)" >&2
  exit 1
fi
if (exec 3<>"/dev/tcp/127.0.0.2/$port") 2>/dev/null; then
  echo "demo: port $port on 127.0.0.2 is already in use; stop what listens there and try again" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/trelliq-demo.XXXXXX")
cleanup() {
  bash samples/serve.sh stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== serving samples/site at $site_url/ (nginx, pid file $work/nginx/nginx.pid)"
bash samples/serve.sh start samples/site "$port" "$work/nginx"

task=$work/sample.TRQv8
echo
echo "== trelliq-cli new"
"$cli" new "$task" --depth 5 "$site_url/index.html" --include "$site_url/"
echo
echo "== trelliq-cli set"
"$cli" set "$task" maxThread=6 kbMaxDownloadSpeed=256 secMaxRunning=300
echo
echo "== trelliq-cli crawl"
"$cli" crawl "$task" --log
echo
echo "== trelliq-cli stats"
"$cli" stats "$task"
echo
echo "== trelliq-cli show Page"
"$cli" show "$task" Page

app=$build/bin/trelliq
if [[ ${TRELLIQ_DEMO_WINDOW:-1} != 0 && -x $app && ( -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ) ]]; then
  echo
  echo "== trelliq (the desktop app) with the crawled task; close its window to end the demo"
  "$app" "$task" || echo "demo: the desktop app ended with status $?" >&2
fi
