#!/usr/bin/env bash
# screenshots.sh [build dir]: pictures of the desktop app for README.md and
# the user manual, into docs/images/. Serves samples/site with nginx as
# scripts/demo.sh does, creates a task of it, and lets the real main window
# crawl it under Xvfb with the jwm window manager, saving the window along
# the way (trelliq_screenshots, built with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
port=28418
site_url=http://127.0.0.2:$port

TRELLIQ_TARGETS="--target trelliq_screenshots --target trelliq-cli" \
  bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release
for tool in Xvfb jwm; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
if (exec 3<>"/dev/tcp/127.0.0.2/$port") 2>/dev/null; then
  echo "screenshots: port $port on 127.0.0.2 is already in use" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/trelliq-shots.XXXXXX")
cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null
  [[ -n "${x_pid:-}" ]] && kill "$x_pid" 2>/dev/null
  bash samples/serve.sh stop "$work/nginx" || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

bash samples/serve.sh start samples/site "$port" "$work/nginx"
# A home of its own: no reg.ini, cookies or profile of the user's.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
task=$work/示例站点.TRQv8
"$build/bin/trelliq-cli" new "$task" --depth 3 "$site_url/index.html" >/dev/null
"$build/bin/trelliq-cli" set "$task" maxThread=2 kbMaxDownloadSpeed=256 secMaxRunning=300 \
  --include "$site_url/" >/dev/null

display=
for n in $(seq 150 199); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=:$n; break; fi
done
[[ -n "$display" ]] || { echo "screenshots: no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.05; done
cat >"$work/jwmrc" <<'JWM'
<?xml version="1.0"?>
<JWM>
  <WindowStyle><Font>WenQuanYi Micro Hei-10</Font></WindowStyle>
  <Desktops width="1" height="1"><Background type="solid">#3a6f8f</Background></Desktops>
</JWM>
JWM
jwm -f "$work/jwmrc" >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

mkdir -p docs/images
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
"$build/bin/trelliq_screenshots" "$task" "$PWD/docs/images"
