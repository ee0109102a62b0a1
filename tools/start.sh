#!/usr/bin/env bash
# Builds the Windows program and starts it under Wine. With a display (DISPLAY set) the window
# opens there and the script returns when the program ends. Without one, the program runs on a
# private Xvfb: the script saves a screenshot to build/screenshot.png once the first window is up
# and has finished drawing, then closes the program.
# It installs only what building and running the program need (tools/deps.sh build run); the
# first run on a fresh machine spends several minutes on that, and says so.
# Each case has a Wine prefix of its own under build/ (QUILLOCK_START_PREFIX names another); a
# WINEPREFIX of the caller's is left alone. Without a display, Wine's virtual desktop is large
# enough for the folder chooser.
# With --sample it first writes the synthetic sample game folder build/sample-game and points the
# program's settings at it, so the whole job can be tried without the game.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

sample=0
case "${1:-}" in
  --sample) sample=1 ;;
  "") ;;
  *)
    echo "usage: tools/start.sh [--sample]" >&2
    exit 2
    ;;
esac

tools/deps.sh build run
cmake --preset windows >/dev/null
cmake --build --preset windows --target quillock make_sample_game
exe="$(find "$root/build/windows" -name quillock.exe -not -path '*/Testing/*' | head -1)"
[[ -n $exe ]] || {
  echo "start: no quillock.exe was built" >&2
  exit 1
}

has_display=${DISPLAY:+yes}
if [[ -n $has_display ]]; then
  # A real screen has a window manager: no virtual desktop.
  export QUILLOCK_WINEPREFIX="${QUILLOCK_START_PREFIX:-$root/build/wineprefix-display}"
  export QUILLOCK_WINE_DESKTOP=0
else
  export QUILLOCK_WINEPREFIX="${QUILLOCK_START_PREFIX:-$root/build/wineprefix-start}"
  # Wine's folder chooser measures 778x666 at 96 DPI: an 800x600 desktop cuts off its 開く and
  # キャンセル buttons.
  export QUILLOCK_WINE_DESKTOP_SIZE=1280x960
fi
# The title-bar buttons drawn as on Windows, as in tools/screenshot.sh's pictures.
export QUILLOCK_WINE_TITLE_FONT=1
source tools/wine-env.sh
trap quillock_wine_cleanup EXIT
# The caret of a focused edit field (the chooser's file name) blinks for ever, so the window
# would never look finished: the prefix's caret is set not to blink (CursorBlinkRate -1, "none"
# on Windows too), once per prefix. Nothing else of the window blinks.
if ! grep -F '"CursorBlinkRate"="-1"' "$WINEPREFIX/user.reg" >/dev/null 2>&1; then
  wine reg add 'HKCU\Control Panel\Desktop' /v CursorBlinkRate /t REG_SZ /d -1 /f \
    </dev/null >/dev/null 2>&1 || echo "start: the caret could not be kept from blinking" >&2
fi

if ((sample)); then
  generator="$(find "$root/build/windows" -name make_sample_game.exe | head -1)"
  game="$(winepath -w "$root/build/sample-game")"
  wine "$generator" "$game" </dev/null
  # The settings file lies beside the program: the path less ".exe", plus ".ini".
  printf '[Quillbox]\r\nBaseDir=%s\\\r\nScenario=1\r\nSaveData=3\r\n' "$game" >"${exe%.exe}.ini"
fi

if [[ -n $has_display ]]; then
  (cd "$(dirname "$exe")" && wine "$exe" </dev/null)
  exit 0
fi

(cd "$(dirname "$exe")" && exec wine "$exe" </dev/null >/dev/null 2>&1) &
program=$!

# The first window is the main window, or the folder chooser when no game folder is stored yet.
# Wine creates the main window hidden before the chooser shows: only a mapped window counts.
shown_window() {
  local id name
  while read -r id name; do
    if xwininfo -id "$id" 2>/dev/null | grep 'Map State: IsViewable' >/dev/null; then
      echo "$id $name"
      return 0
    fi
  done < <(xwininfo -root -tree 2>/dev/null | grep -oE '0x[0-9a-f]+ "(Quillock|Select Directory)"')
  return 1
}
shown=""
for ((i = 0; i < 500; i++)); do
  shown="$(shown_window || true)"
  [[ -n $shown ]] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.02
done
if [[ -z $shown ]]; then
  echo "start: no window of quillock.exe appeared" >&2
  exit 1
fi
# Done drawing once the picture stays the same for a second: the chooser fills its folder tree
# after it shows. The pixels' own signature is compared (a PNG file holds its time too).
picture="$root/build/screenshot.png"
previous="" same=0
for ((i = 0; i < 120 && same < 4; i++)); do
  sleep 0.25
  import -window "${shown%% *}" "$picture.new.png" 2>/dev/null || continue
  signature="$(identify -format '%#' "$picture.new.png" 2>/dev/null || true)"
  if [[ -n $signature && $signature == "$previous" ]]; then
    same=$((same + 1))
  else
    same=0
  fi
  previous="$signature"
done
if [[ ! -f $picture.new.png ]]; then
  echo "start: the window of quillock.exe could not be pictured" >&2
  exit 1
fi
mv "$picture.new.png" "$picture"
((same >= 4)) || echo "start: the window still changed after 30 s; build/screenshot.png is its last picture" >&2
echo "start: no display, so quillock.exe ran on Xvfb; its window ${shown#* } is in build/screenshot.png"

# Closes the program the way the close box does (taskkill without /f sends WM_CLOSE).
wine taskkill /im "$(basename "$exe")" </dev/null >/dev/null 2>&1 || true
for ((i = 0; i < 250; i++)); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.02
done
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
