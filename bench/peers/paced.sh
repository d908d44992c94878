#!/usr/bin/env bash
# paced.sh <build dir> [site folder]: one real run of `trelliq-cli crawl`
# with run control's own pacing (a worker admitted every 250 ms at most,
# ended workers reaped once a second), as a user runs a task.
#
# Serves the site (default: python3.11-doc's HTML) with nginx on 127.0.0.2,
# makes a task of depth 5 with the host as include scope, 6 threads and the
# highest speed limit (256 KB/s, so that admission is what paces the run),
# crawls it to its end and prints URLs per second and the share of one core
# that the run took (CPU seconds over wall seconds, from /usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:?usage: paced.sh <build dir> [site folder]}" && pwd)
site=${2:-/usr/share/doc/python3.11/html}
port=${TRELLIQ_PEER_PORT:-28519}
cli=$build/bin/trelliq-cli
for need in "$site/index.html" /usr/bin/time "$cli"; do
  if [[ ! -e $need ]]; then
    echo "paced: $need is missing" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/trelliq-paced.XXXXXX")
cleanup() {
  bash samples/serve.sh stop "$work/nginx" 2>/dev/null || true
  if [[ -z ${TRELLIQ_PEER_KEEP:-} ]]; then rm -rf "$work"; else echo "paced: kept $work"; fi
}
trap cleanup EXIT
origin=http://127.0.0.2:$port

mkdir -p "$work/home"
cp "$build/bin/_dbt" "$work/home/"
[[ -e $build/bin/code.ini ]] && cp "$build/bin/code.ini" "$work/home/"
# Only commands and options that older builds have as well, so that builds
# of other commits can be compared.
"$cli" --home "$work/home" new "$work/paced.TRQv8" --depth 5 "$origin/index.html" >/dev/null 2>&1
"$cli" --home "$work/home" set "$work/paced.TRQv8" maxThread=6 kbMaxDownloadSpeed=256 \
  --include "$origin/" >/dev/null
bash samples/serve.sh start "$site" "$port" "$work/nginx"
/usr/bin/time -f '%e %U %S' -o "$work/time" \
  "$cli" --home "$work/home" crawl "$work/paced.TRQv8" >"$work/out" 2>"$work/stderr" </dev/null || {
  echo "paced: the crawl failed (exit $?):" >&2
  cat "$work/stderr" >&2
  exit 1
}
bash samples/serve.sh stop "$work/nginx"

python3 - "$work" <<'EOF'
import sqlite3, sys
from pathlib import Path
work = Path(sys.argv[1])
wall, user, system = (float(x) for x in (work / 'time').read_text().split()[-3:])
db = sqlite3.connect(f'file:{work}/paced.TRQv8.files/_.mdb?mode=ro', uri=True)
count = {t: db.execute(f'SELECT count(*) FROM {t}').fetchone()[0]
         for t in ('Queue', 'Page', 'Failed', 'Filtered')}
urls = count['Page'] + count['Failed'] + count['Filtered']
requests = sum(1 for _ in open(work / 'nginx' / 'access.log'))
cpu = user + system
print(f'URLs processed {urls} (pages {count["Page"]}, failed {count["Failed"]}, '
      f'filtered {count["Filtered"]}, left in the queue {count["Queue"]}); '
      f'requests to the server {requests}')
print(f'wall {wall:.1f} s, CPU {cpu:.2f} s (user {user:.2f}, system {system:.2f})')
print(f'URLs per second {urls / wall:.2f}; requests per second {requests / wall:.2f}; '
      f'CPU share {100 * cpu / wall:.2f} % of one core; CPU per URL {1000 * cpu / urls:.2f} ms')
EOF
