#!/usr/bin/env bash
# Takes the pictures of the main window in docs/: one at 96 DPI and one at 144 DPI, each cropped
# to the window with its frame.
#
#   tools/screenshot.sh [path/to/quillock.exe]      (default: build/windows/quillock.exe)
#
# The program runs under Wine on a private Xvfb, in a Wine prefix of its own (the DPI setting
# changes the prefix), from a scratch folder that holds a copy of the exe, a settings file and a
# small game folder: scenarios DA to DE present, save slots D0 to D3 present with fixed dates,
# so that the lists show every kind of label. The window is closed the way a user closes it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$(readlink -f "${1:-$root/build/windows/quillock.exe}")"
[[ -f $exe ]] || { echo "screenshot: no program at $exe" >&2; exit 1; }

export QUILLOCK_WINEPREFIX="${QUILLOCK_SCREENSHOT_PREFIX:-$root/build/screenshot-wineprefix}"
export QUILLOCK_HEADLESS=1
export QUILLOCK_WINE_TITLE_FONT=1 # loaded at each picture's restart of the server
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
# Each picture restarts the wineserver: only one that this run started may be stopped.
if [[ -z ${QUILLOCK_WINESERVER_STARTED:-} ]]; then
  quillock_wine_cleanup
  echo "screenshot: a wineserver already runs on $WINEPREFIX (another screenshot.sh?)" >&2
  exit 1
fi

work="$(mktemp -d)"
cleanup() {
  quillock_wine_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

# The scratch folder: the program, its settings file and the game folder.
cp "$exe" "$work/quillock.exe"
game="$work/game"
for code in DA DB DC DD DE; do
  mkdir -p "$game/$code"
  head -c 32768 /dev/zero >"$game/$code/BUSYO.BIN"
done
for code in D0 D1 D2 D3; do
  mkdir -p "$game/$code"
  : >"$game/$code/SYSTEM.BIN"
  head -c 32768 /dev/zero >"$game/$code/BUSYO.BIN"
done
touch -d '2024-03-09 07:05' "$game/D0/SYSTEM.BIN"
touch -d '2024-03-10 21:47' "$game/D1/SYSTEM.BIN"
touch -d '2024-04-01 00:30' "$game/D2/SYSTEM.BIN"
touch -d '2024-05-05 12:00' "$game/D3/SYSTEM.BIN"
printf '[Quillbox]\r\nBaseDir=Z:%s\\\r\nScenario=1\r\nSaveData=3\r\n' "${game//\//\\}" \
  >"$work/quillock.ini"

# The X window of Wine's virtual desktop, on which every Windows window is drawn.
desktop_window() {
  xwininfo -root -tree 2>/dev/null | awk '/Wine desktop/ {print $1; exit}'
}

# Grabs the virtual desktop and cuts away its background: what is left is the window. Fails
# while the desktop is not there yet.
grab_window() {
  local out="$1" id background
  id="$(desktop_window)"
  [[ -n $id ]] || return 1
  import -window "$id" "$work/desktop.png" 2>/dev/null || return 1
  # The bottom right corner is desktop background: the window opens near the top left.
  background="$(convert "$work/desktop.png" -gravity southeast -crop 1x1+0+0 \
    -format '%[pixel:p{0,0}]' info:)"
  convert "$work/desktop.png" -bordercolor "$background" -border 1 -trim +repage "$out" \
    2>/dev/null || return 1
}

shoot() {
  local dpi="$1" out="$2"
  # The DPI is read when the session starts: set it with the server down, then start afresh.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1 || true
  quillock_wine_server

  (cd "$work" && exec wine "$work/quillock.exe" </dev/null >/dev/null 2>&1) &
  local program=$!

  # Waits until the desktop shows a window and two grabs in a row agree: it has finished drawing.
  local previous="" size="0x0" sum i
  for ((i = 0; i < 100; i++)); do
    sleep 0.3
    grab_window "$work/window.png" || continue
    size="$(identify -format '%wx%h' "$work/window.png")"
    # The pixels' own signature: PNG files of the same picture differ in their time stamps.
    sum="$(identify -format '%#' "$work/window.png")"
    if ((${size%x*} >= 300)) && [[ $sum == "$previous" ]]; then break; fi
    previous="$sum"
  done
  if ((${size%x*} < 300)); then
    echo "screenshot: the window did not appear" >&2
    return 1
  fi
  mkdir -p "$(dirname "$out")"
  # Without time stamps, so that the same window gives the same file.
  convert "$work/window.png" -strip "$out"
  echo "screenshot: $out ($size at $dpi DPI)"

  # Closes the window as the close box does, and waits for the program to end.
  wine taskkill /im quillock.exe </dev/null >/dev/null 2>&1 || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.2
  done
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
}

shoot 96 "$root/docs/screenshot.png"
shoot 144 "$root/docs/screenshot-144dpi.png"
