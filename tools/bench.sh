#!/usr/bin/env bash
# Program-level figures of quillock.exe, each against its target:
#   1. size of the stripped exe (target: at most 1 MB = 1,048,576 bytes) and the DLLs it imports
#      (target: system DLLs only, so the single file runs anywhere);
#   2. start time under Wine, from process creation to the visible main window, as a ratio to a
#      minimal Win32 window program built the same way (target: at most 1.2);
#   3. the native benchmarks (one line each in `benchmarks` below): the name transfer, and the
#      settings file's load time and peak memory (targets: memory at most 3x the file size, a
#      20 MB file loaded in at most 0.5 s).
# These are measurements, not tests: a figure over its target is reported, not failed. The script
# fails only when it cannot measure.
#
#   tools/bench.sh [WINDOWS_BUILD_DIR [NATIVE_BENCH_BUILD_DIR]]
#
# WINDOWS_BUILD_DIR (default build/bench-windows) and NATIVE_BENCH_BUILD_DIR (default build/bench)
# are configured with the bench-windows and bench presets when they hold no build yet, else built
# as they are; either way the benchmarks are turned on in them. Settings:
#   BENCH_ROUNDS=8 BENCH_RUNS=1   starts per program = rounds x runs; the two programs take turns
#                                 round by round, so a load that comes and goes hits both alike
#   QUILLOCK_BENCH_PREFIX         default WINDOWS_BUILD_DIR/wineprefix-bench: a prefix of its own,
#                                 whose wineserver this script may stop without disturbing others
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
windowsDir="$(realpath -m "${1:-$root/build/bench-windows}")"
benchDir="$(realpath -m "${2:-$root/build/bench}")"
rounds="${BENCH_ROUNDS:-8}"
runs="${BENCH_RUNS:-1}"
maxBytes=1048576
maxRatio=1.2

"$root/tools/deps.sh"

work="$(mktemp -d)"
wineReady=0
finish() {
  if ((wineReady)); then quillock_wine_cleanup; fi
  rm -rf "$work"
}
trap finish EXIT

heading() { printf '\n== %s\n' "$*"; }

# Configures a build folder with a preset unless it already holds a build (whose own cache
# settings are kept, but for the benchmarks, which are turned on), then builds the named targets;
# the log is shown only on failure.
build() {
  local preset="$1" dir="$2"
  shift 2
  local log="$work/build-$preset.log" configure=(cmake --preset "$preset" -B "$dir")
  [[ -f $dir/CMakeCache.txt ]] && configure=(cmake -B "$dir")
  if ! (cd "$root" && "${configure[@]}" -DQUILLOCK_BENCH=ON) >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "bench: configuring $dir with the benchmarks failed" >&2
    return 1
  fi
  if ! cmake --build "$dir" --target "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "bench: building $* in $dir failed" >&2
    return 1
  fi
}

# The path of a built program: where the build folder's layout puts it, found by name.
program() {
  local found
  found="$(find "$1" -path "$1/wineprefix*" -prune -o -type f -name "$2" -print -quit)"
  if [[ -z $found ]]; then
    echo "bench: no $2 in $1" >&2
    return 1
  fi
  echo "$found"
}

# Median of the numbers on standard input, one per line.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) exit 1
    if (NR % 2) printf "%.1f", v[(NR + 1) / 2]; else printf "%.1f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Building quillock.exe, the start-time programs and the sample game in $windowsDir"
build bench-windows "$windowsDir" quillock minimal_window start_timer make-sample-game
quillock="$(program "$windowsDir" quillock.exe)"
minimal="$(program "$windowsDir" minimal_window.exe)"
timer="$(program "$windowsDir" start_timer.exe)"
sampleMaker="$(program "$windowsDir" make-sample-game.exe)"

# --- 1. Size and imports -----------------------------------------------------------------------
heading "quillock.exe size (stripped copy; target at most 1 MB = $maxBytes bytes)"
cp "$quillock" "$work/stripped.exe"
x86_64-w64-mingw32-strip "$work/stripped.exe"
cp "$minimal" "$work/minimal-stripped.exe"
x86_64-w64-mingw32-strip "$work/minimal-stripped.exe"
bytes=$(stat -c %s "$work/stripped.exe")
verdict=$( ((bytes <= maxBytes)) && echo "within target" || echo "OVER TARGET")
printf '  as built: %d bytes\n' "$(stat -c %s "$quillock")"
printf '  stripped: %d bytes = %s MB, %s\n' "$bytes" \
  "$(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1048576 }')" "$verdict"
printf '  (minimal_window.exe stripped: %d bytes)\n' "$(stat -c %s "$work/minimal-stripped.exe")"

heading "quillock.exe imported DLLs (target: system DLLs only)"
# DLLs that every Windows installation carries; anything else would have to ship beside the exe.
systemDlls=' kernel32 user32 gdi32 comctl32 comdlg32 shell32 shlwapi ole32 oleaut32 advapi32
  msvcrt ucrtbase uxtheme winmm version imm32 ntdll ws2_32 bcrypt shcore dwmapi crypt32 rpcrt4
  userenv secur32 gdiplus propsys '
nonSystem=0
while read -r dll; do
  base="$(tr '[:upper:]' '[:lower:]' <<<"${dll%.*}")"
  if [[ $systemDlls == *" $base "* || $base == api-ms-win-* ]]; then
    printf '  %s\n' "$dll"
  else
    printf '  %s   <- NOT A SYSTEM DLL\n' "$dll"
    nonSystem=$((nonSystem + 1))
  fi
done < <(x86_64-w64-mingw32-objdump -p "$quillock" | sed -n 's/^\s*DLL Name: //p')
if ((nonSystem)); then
  echo "  $nonSystem non-system DLL(s): OVER TARGET"
else
  echo "  system DLLs only: within target"
fi

# --- 2. Start time under Wine -------------------------------------------------------------------
heading "start time under Wine: quillock.exe vs minimal_window.exe (target ratio at most $maxRatio)"
export QUILLOCK_WINEPREFIX="${QUILLOCK_BENCH_PREFIX:-$windowsDir/wineprefix-bench}"
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
wineReady=1
echo "  display $DISPLAY, prefix $WINEPREFIX"

# Copies in a folder of their own, so the settings file that quillock.exe reads and writes beside
# itself is the one written here: a stored game folder, so the start shows the window at once
# rather than the folder chooser.
mkdir -p "$work/run" "$work/game"
cp "$quillock" "$work/run/quillock.exe"
cp "$minimal" "$work/run/minimal_window.exe"
gameFolder="$(winepath -w "$work/game")"
if ! wine "$sampleMaker" "$gameFolder" </dev/null >"$work/sample.log" 2>&1; then
  cat "$work/sample.log" >&2
  echo "bench: writing the sample game failed" >&2
  exit 1
fi
echo "  game folder: the sample game in $gameFolder"
printf '[Quillbox]\r\nBaseDir=%s\\\r\n' "$gameFolder" >"$work/run/quillock.ini"
quillockWin="$(winepath -w "$work/run/quillock.exe")"
minimalWin="$(winepath -w "$work/run/minimal_window.exe")"

# Prints the per-start times (ms) of `count` starts, one per line.
time_starts() {
  local exe="$1" caption="$2" count="$3" output
  if ! output="$(wine "$timer" "$exe" "$caption" "$count" </dev/null)"; then
    echo "bench: timing the start of $exe failed" >&2
    return 1
  fi
  # A Windows console program ends its lines with CR LF.
  tr -d '\r' <<<"$output" | sed -n 's/^run [0-9]* of [0-9]*: \([0-9.]*\) ms$/\1/p'
}

# The first start of each loads the program and Wine's DLLs from disk; it is not counted.
time_starts "$minimalWin" Minimal 1 >/dev/null
time_starts "$quillockWin" Quillock 1 >/dev/null
: >"$work/minimal.times"
: >"$work/quillock.times"
for ((round = 1; round <= rounds; round++)); do
  # Each goes first in every other round, so neither gains from following the other.
  if ((round % 2)); then
    time_starts "$minimalWin" Minimal "$runs" >>"$work/minimal.times"
    time_starts "$quillockWin" Quillock "$runs" >>"$work/quillock.times"
  else
    time_starts "$quillockWin" Quillock "$runs" >>"$work/quillock.times"
    time_starts "$minimalWin" Minimal "$runs" >>"$work/minimal.times"
  fi
done
if ! minimalMs="$(median <"$work/minimal.times")" ||
  ! quillockMs="$(median <"$work/quillock.times")"; then
  echo "bench: start_timer reported no start times" >&2
  exit 1
fi
ratio="$(awk -v q="$quillockMs" -v m="$minimalMs" 'BEGIN { printf "%.2f", q / m }')"
verdict="$(awk -v r="$ratio" -v t="$maxRatio" 'BEGIN { print (r <= t ? "within target" : "OVER TARGET") }')"
starts=$((rounds * runs))
printf '  minimal_window.exe: median %s ms of %d starts (%s)\n' "$minimalMs" "$starts" \
  "$(paste -sd' ' "$work/minimal.times")"
printf '  quillock.exe:       median %s ms of %d starts (%s)\n' "$quillockMs" "$starts" \
  "$(paste -sd' ' "$work/quillock.times")"
printf '  ratio %s, %s\n' "$ratio" "$verdict"
# Other work on the machine stretches both times unevenly; the load says how far to trust them.
printf '  load average during the measurement: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

# --- 3. Native benchmarks -------------------------------------------------------------------------
# Each is a program of bench/CMakeLists.txt that prints its own figures against its targets.
benchmarks=(
  transfer_bench
  settings_bench
)
build bench "$benchDir" "${benchmarks[@]}"
for benchmark in "${benchmarks[@]}"; do
  heading "$benchmark (native, Release)"
  "$(program "$benchDir" "$benchmark")"
done
