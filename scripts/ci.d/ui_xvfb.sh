#!/usr/bin/env bash
# The desktop app's tray and focus tests: a real X server (Xvfb) with a small
# window manager that hosts a tray (jwm), input from outside with xdotool.
# Builds what it needs in the normal build folder.
set -uo pipefail
cd "$(dirname "$0")/../.."
for tool in Xvfb jwm xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "ui_xvfb: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done
TRELLIQ_TARGETS="--target ui_desktop_test" bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release || exit 1

work=$(mktemp -d)
cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null
  [[ -n "${x_pid:-}" ]] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display number that no other X server holds.
display=
for n in $(seq 90 140); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=:$n; break; fi
done
[[ -n "$display" ]] || { echo "ui_xvfb: no free display" >&2; exit 1; }

Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.05; done

# A tray along the bottom, with the dock that holds the programs' icons.
cat >"$work/jwmrc" <<'JWM'
<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="32" autohide="off">
    <TaskList maxwidth="200"/>
    <Dock/>
  </Tray>
  <FocusModel>click</FocusModel>
</JWM>
JWM
jwm -f "$work/jwmrc" >"$work/jwm.log" 2>&1 &
wm_pid=$!
sleep 0.5

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
(cd build/bin && timeout 300 ./ui_desktop_test)
status=$?
if ((status != 0)); then
  echo "--- Xvfb log"; cat "$work/xvfb.log"
  echo "--- jwm log"; cat "$work/jwm.log"
fi
exit $status
