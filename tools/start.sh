#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine. With a display (DISPLAY set) the window
# opens there and the script returns when the program ends. Without one, the program runs on a
# private Xvfb: the script saves a screenshot to build/screenshot.png once the first window is up,
# then closes the program.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

tools/deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target quillock
exe="$(find "$root/build/windows" -name quillock.exe -not -path '*/Testing/*' | head -1)"
[[ -n $exe ]] || {
  echo "start: no quillock.exe was built" >&2
  exit 1
}

if [[ -n ${DISPLAY:-} ]]; then
  # A real screen has a window manager: no virtual desktop, so a prefix of its own.
  export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix-display}" QUILLOCK_WINE_DESKTOP=0
  source tools/wine-env.sh
  trap quillock_wine_cleanup EXIT
  (cd "$(dirname "$exe")" && wine "$exe" </dev/null)
  exit 0
fi

source tools/wine-env.sh
trap quillock_wine_cleanup EXIT
(cd "$(dirname "$exe")" && exec wine "$exe" </dev/null >/dev/null 2>&1) &
program=$!

# The first window is the main window, or the folder chooser when no game folder is stored yet.
shown=""
for ((i = 0; i < 500; i++)); do
  shown="$(xwininfo -root -tree 2>/dev/null | grep -oE '"(Quillock|Select Directory)"' | head -1 || true)"
  [[ -n $shown ]] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.02
done
if [[ -z $shown ]]; then
  echo "start: no window of quillock.exe appeared" >&2
  exit 1
fi
sleep 0.5 # let it finish drawing
import -window root "$root/build/screenshot.png"
echo "start: no display, so quillock.exe ran on Xvfb; its window $shown is in build/screenshot.png"

# Closes the program the way the close box does (taskkill without /f sends WM_CLOSE).
wine taskkill /im "$(basename "$exe")" </dev/null >/dev/null 2>&1 || true
for ((i = 0; i < 250; i++)); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.02
done
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
