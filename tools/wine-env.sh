# shellcheck shell=bash
# Sourced by the scripts that run the Windows build: prepares Wine to run it without a screen.
#
#   source tools/wine-env.sh     # environment, display, prefix, persistent wineserver
#   ...                          # wine, ctest, tools/wine-run
#   quillock_wine_cleanup        # stops the wineserver and the Xvfb started here
#
# Settings (all optional, read when sourced):
#   QUILLOCK_WINEPREFIX         the Wine prefix; default <repo>/build/wineprefix. A WINEPREFIX
#                               of the caller's is never used: that is the developer's own Wine.
#   QUILLOCK_HEADLESS=1         run on a private Xvfb even when DISPLAY is set
#   QUILLOCK_WINE_DESKTOP=0     no virtual desktop (for a display that has a window manager)
#   QUILLOCK_WINE_DESKTOP_SIZE  the virtual desktop's size; default 800x600
#   QUILLOCK_WINE_NO_SETUP=1    only define the functions and export the environment
#   QUILLOCK_WINE_TITLE_FONT=1  give the prefix Wine's symbol font (quillock_wine_title_font),
#                               for the scripts whose pictures show the title bar
#
# quillock_wine_cleanup ends the wineserver only when this shell started it: one that was running
# already belongs to another run on the same prefix.
#
# When the display, the prefix or the wineserver cannot be had, sourcing it says which on standard
# error, stops what it started and returns 1, so that a caller stops at once rather than have
# every program it runs wait for a window that never comes.
#
# Without a window manager every closing window costs Wine about two seconds; its virtual desktop
# avoids that and gives windows their frames. The window's font is mapped to one that Debian
# ships, else the Latin and Japanese letters draw as empty boxes.

QUILLOCK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

quillock_wine_environment() {
  # Exported under both names, so that the scripts that ctest runs (tools/wine-run) take it too.
  export QUILLOCK_WINEPREFIX="${QUILLOCK_WINEPREFIX:-$QUILLOCK_ROOT/build/wineprefix}"
  export WINEPREFIX="$QUILLOCK_WINEPREFIX"
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No prompts to install Mono or Gecko: the program needs neither.
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  export WINEARCH=win64
  # Wine encodes Unix file names by the locale: only a UTF-8 one takes Japanese names.
  local wanted="${QUILLOCK_WINE_LOCALE:-ja_JP.UTF-8}"
  if ! locale -a 2>/dev/null | grep -ix "${wanted/UTF-8/utf8}" >/dev/null; then wanted=C.UTF-8; fi
  export LANG="$wanted" LC_ALL="$wanted" 2>/dev/null
}

# Starts Xvfb when there is no display (or QUILLOCK_HEADLESS=1); -displayfd lets the server pick
# a free display number and tells it once the server accepts connections.
quillock_wine_display() {
  if [[ -n ${DISPLAY:-} && ${QUILLOCK_HEADLESS:-0} != 1 ]]; then
    quillock_wine_display_answers
    return
  fi
  local numberFile
  numberFile="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberFile" </dev/null >/dev/null 2>&1 &
  QUILLOCK_XVFB_PID=$!
  export QUILLOCK_XVFB_PID
  local i
  for ((i = 0; i < 500; i++)); do
    [[ -s $numberFile ]] && break
    if ! kill -0 "$QUILLOCK_XVFB_PID" 2>/dev/null; then break; fi
    sleep 0.02
  done
  if [[ ! -s $numberFile ]]; then
    rm -f "$numberFile"
    echo "wine-env: Xvfb did not start" >&2
    return 1
  fi
  DISPLAY=":$(tr -dc 0-9 <"$numberFile")"
  export DISPLAY
  rm -f "$numberFile"
}

# Whether the X display that the Windows programs will use takes connections.
quillock_wine_display_answers() {
  if [[ -z ${DISPLAY:-} ]]; then
    echo "wine-env: no display: DISPLAY is not set" >&2
    return 1
  fi
  if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
    echo "wine-env: the X display $DISPLAY does not answer" >&2
    return 1
  fi
}

# The registry settings every prefix of ours gets, as a .reg file (UTF-16, so the Japanese font
# name survives whatever the locale).
quillock_wine_registry_file() {
  local file="$1" desktop="${QUILLOCK_WINE_DESKTOP:-1}"
  local size="${QUILLOCK_WINE_DESKTOP_SIZE:-800x600}"
  {
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' ''
    if [[ $desktop == 1 ]]; then
      printf '%s\r\n' '[HKEY_CURRENT_USER\Software\Wine\Explorer]' '"Desktop"="Default"' ''
      printf '%s\r\n' '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]' \
        "\"Default\"=\"$size\"" ''
    else
      printf '%s\r\n' '[HKEY_CURRENT_USER\Software\Wine\Explorer]' '"Desktop"=-' ''
    fi
    printf '%s\r\n' '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
      '"ＭＳ Ｐゴシック"="Noto Sans CJK JP"' '"MS UI Gothic"="Noto Sans CJK JP"' ''
  } | {
    printf '\xff\xfe'
    iconv -f UTF-8 -t UTF-16LE
  } >"$file"
}

# Creates and configures the prefix once; a stamp that names the settings makes later calls
# return at once. A lock keeps two parallel callers from initialising the same prefix.
quillock_wine_prefix() {
  local stamp="$WINEPREFIX/.quillock-prefix" want="v1 desktop=${QUILLOCK_WINE_DESKTOP:-1}"
  [[ -z ${QUILLOCK_WINE_DESKTOP_SIZE:-} ]] || want+=" size=$QUILLOCK_WINE_DESKTOP_SIZE"
  if [[ -f $stamp && $(<"$stamp") == "$want" ]]; then return 0; fi
  if ! mkdir -p "$WINEPREFIX" 2>/dev/null || [[ ! -w $WINEPREFIX ]]; then
    echo "wine-env: the Wine prefix $WINEPREFIX cannot be created or written" >&2
    return 1
  fi
  (
    flock 9
    if [[ -f $stamp && $(<"$stamp") == "$want" ]]; then exit 0; fi
    local log="$WINEPREFIX/.quillock-init.log" reg="$WINEPREFIX/.quillock.reg"
    echo "wine-env: preparing the Wine prefix $WINEPREFIX" >&2
    # A prefix that cannot be made fails within seconds; the bound is for one that hangs.
    if ! timeout 300 wineboot -i </dev/null >"$log" 2>&1 ||
      ! quillock_wine_registry_file "$reg" ||
      ! timeout 120 wine regedit /S "Z:${reg//\//\\}" </dev/null >>"$log" 2>&1; then
      echo "wine-env: the Wine prefix $WINEPREFIX could not be prepared; $log says:" >&2
      tail -n 5 "$log" | sed 's/^/  /' >&2
      exit 1
    fi
    # Let the server write the registry to disk before the stamp claims it is done.
    wineserver -w </dev/null >>"$log" 2>&1 || true
    echo "$want" >"$stamp"
  ) 9>"$WINEPREFIX/.quillock-lock"
}

# Wine draws the caption buttons (minimise, maximise, close) as letters of its symbol font
# Marlett. Debian's fonts-wine ships it in /usr/share/wine/fonts, but this Wine does not look
# there, and the buttons come out as the glyphs "0 1 r". Every font in the prefix's Fonts folder
# is loaded when the wineserver starts.
quillock_wine_title_font() {
  local marlett=/usr/share/wine/fonts/marlett.ttf fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [[ ! -f $marlett ]]; then
    echo "wine-env: no $marlett (package fonts-wine)" >&2
    return 1
  fi
  mkdir -p "$fonts" && { cmp -s "$marlett" "$fonts/marlett.ttf" || cp "$marlett" "$fonts/marlett.ttf"; }
}

# A persistent wineserver with detached standard streams: else Wine's helper processes hold
# ctest's output pipes, each test waits seconds for them, and test discovery can hang.
# An argument limits how many seconds the idle server stays; a running server is left as it is.
quillock_wine_server() {
  local status=0 errors
  errors="$(mktemp)"
  wineserver "-p${1:-}" </dev/null >/dev/null 2>"$errors" || status=$?
  # 0: started here; 2: one was running already; anything else: none can run on this prefix.
  if ((status != 0 && status != 2)); then
    echo "wine-env: the wineserver for $WINEPREFIX did not start:" >&2
    sed 's/^/  /' "$errors" >&2
    rm -f "$errors"
    return 1
  fi
  rm -f "$errors"
  if ((status == 0)); then
    [[ -n ${1:-} ]] || QUILLOCK_WINESERVER_STARTED="$WINEPREFIX"
    # Starts Wine's own services on the new server now, while their streams can be detached.
    if ! timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1; then
      echo "wine-env: Wine does not run programs on the wineserver of $WINEPREFIX" >&2
      return 1
    fi
  fi
}

# Whether the Windows programs can run here as ctest runs them: a display that answers, the prefix,
# a wineserver. Says which is missing.
quillock_wine_ready() {
  quillock_wine_display_answers && quillock_wine_prefix && quillock_wine_server 60
}

quillock_wine_cleanup() {
  if [[ -n ${QUILLOCK_WINESERVER_STARTED:-} ]]; then
    WINEPREFIX="$QUILLOCK_WINESERVER_STARTED" wineserver -k </dev/null >/dev/null 2>&1 || true
    WINEPREFIX="$QUILLOCK_WINESERVER_STARTED" wineserver -w </dev/null >/dev/null 2>&1 || true
    unset QUILLOCK_WINESERVER_STARTED
  fi
  if [[ -n ${QUILLOCK_XVFB_PID:-} ]]; then
    kill "$QUILLOCK_XVFB_PID" 2>/dev/null || true
    wait "$QUILLOCK_XVFB_PID" 2>/dev/null || true
    unset QUILLOCK_XVFB_PID
  fi
}

quillock_wine_setup() {
  quillock_wine_environment
  if ! quillock_wine_display || ! quillock_wine_prefix ||
    { [[ ${QUILLOCK_WINE_TITLE_FONT:-0} == 1 ]] && ! quillock_wine_title_font; } ||
    ! quillock_wine_server ""; then
    quillock_wine_cleanup
    return 1
  fi
}

if [[ ${QUILLOCK_WINE_NO_SETUP:-0} == 1 ]]; then
  quillock_wine_environment
else
  quillock_wine_setup || return 1
fi
