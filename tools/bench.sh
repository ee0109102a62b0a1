#!/usr/bin/env bash
# Program-level figures of quillock.exe, each against its target:
#   1. size of the stripped exe (target: at most 1 MB = 1,048,576 bytes) and the DLLs it imports
#      (target: system DLLs only, so the single file runs anywhere);
#   2. start time under Wine, from process creation to the visible main window, as a ratio to
#      start_floor, the same window (manifest, icon, font, controls) without the program's own
#      work (target: at most 1.05), and for reference to a minimal Win32 window program;
#   3. the program's slot refresh (its window's sixteen labels with their file tests) against the
#      same refresh with nothing virtualized, under Wine, in three cases, each a line `ratio R
#      (target ≤ T)`: a game outside the virtualized folders (target 1.05), a game under Program
#      Files with no VirtualStore folder for it (1.1) and a game with half of its slots in the
#      VirtualStore (2.2); and the file tests alone;
#   4. the native benchmarks (one line each in `benchmarks` below): the name transfer, and the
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
#   BENCH_ROUNDS=30               starts per program; the programs take turns round by round
#                                 (start_timer --rounds), so a load that comes and goes hits all
#                                 alike
#   QUILLOCK_BENCH_PREFIX         default WINDOWS_BUILD_DIR/wineprefix-bench: a prefix of its own,
#                                 whose wineserver this script may stop without disturbing others
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
windowsDir="$(realpath -m "${1:-$root/build/bench-windows}")"
benchDir="$(realpath -m "${2:-$root/build/bench}")"
rounds="${BENCH_ROUNDS:-30}"
maxBytes=1048576
maxRatio=1.05

"$root/tools/deps.sh" build run test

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

echo "Building quillock.exe, the start-time programs and the sample game in $windowsDir"
build bench-windows "$windowsDir" quillock minimal_window start_floor start_timer make_sample_game \
  virtualstore_bench
quillock="$(program "$windowsDir" quillock.exe)"
minimal="$(program "$windowsDir" minimal_window.exe)"
floor="$(program "$windowsDir" start_floor.exe)"
timer="$(program "$windowsDir" start_timer.exe)"
sampleMaker="$(program "$windowsDir" make_sample_game.exe)"
virtualStoreBench="$(program "$windowsDir" virtualstore_bench.exe)"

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
# Spaces alone between the names: a name is found with a space on each side.
systemDlls=' kernel32 user32 gdi32 comctl32 comdlg32 shell32 shlwapi ole32 oleaut32 advapi32 '
systemDlls+='msvcrt ucrtbase uxtheme winmm version imm32 ntdll ws2_32 bcrypt shcore dwmapi crypt32 '
systemDlls+='rpcrt4 userenv secur32 gdiplus propsys '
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
heading "start time under Wine: quillock.exe vs start_floor.exe (target ratio at most $maxRatio)"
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
cp "$floor" "$work/run/start_floor.exe"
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
floorWin="$(winepath -w "$work/run/start_floor.exe")"

# One call times all three, round by round; its last lines give each program's median and
# quartiles in the order of the arguments.
if ! output="$(wine "$timer" --rounds "$rounds" "$quillockWin" Quillock "$floorWin" Quillock \
  "$minimalWin" Minimal </dev/null)"; then
  echo "bench: timing the starts failed" >&2
  exit 1
fi
# A Windows console program ends its lines with CR LF.
output="$(tr -d '\r' <<<"$output")"
figures() {
  local number='\([0-9.]*\)'
  sed -n "s/^program $1 median_ms $number p25_ms $number p75_ms $number$/\1 \2 \3/p" <<<"$output"
}
read -r quillockMs quillockP25 quillockP75 < <(figures 1) || true
read -r floorMs floorP25 floorP75 < <(figures 2) || true
read -r minimalMs minimalP25 minimalP75 < <(figures 3) || true
if [[ -z ${quillockMs:-} || -z ${floorMs:-} || -z ${minimalMs:-} ]]; then
  echo "bench: start_timer reported no start times" >&2
  exit 1
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
floorRatio="$(ratio "$quillockMs" "$floorMs")"
verdict="$(awk -v r="$floorRatio" -v t="$maxRatio" 'BEGIN { print (r <= t ? "within target" : "OVER TARGET") }')"
printf '  per round, ms (quillock start_floor minimal_window):\n'
sed -n 's/^round \([0-9]*\) of [0-9]*: /    \1: /p' <<<"$output"
printf '  %d alternating rounds; median (p25-p75) of the starts, ms:\n' "$rounds"
printf '    quillock.exe:       %s (%s-%s)\n' "$quillockMs" "$quillockP25" "$quillockP75"
printf '    start_floor.exe:    %s (%s-%s)\n' "$floorMs" "$floorP25" "$floorP75"
printf '    minimal_window.exe: %s (%s-%s)\n' "$minimalMs" "$minimalP25" "$minimalP75"
printf '  quillock / start_floor: %s, %s\n' "$floorRatio" "$verdict"
# The two starts of one round meet nearly the same load, so their ratio round by round scatters
# less than the medians do when the load changes during the measurement.
roundRatios="$(sed -n 's/^round [0-9]* of [0-9]*: \([0-9.]*\) \([0-9.]*\) .*/\1 \2/p' <<<"$output" |
  awk '{ print $1 / $2 }' | sort -g | awk '{ v[NR] = $1 } END {
    split("0.5 0.25 0.75", q, " ")
    for (i = 1; i <= 3; i++) {
      place = 1 + q[i] * (NR - 1); below = int(place)
      r[i] = v[below] + (place - below) * (v[below < NR ? below + 1 : below] - v[below])
    }
    printf "median %.2f (p25-p75 %.2f-%.2f)", r[1], r[2], r[3] }')"
printf '  quillock / start_floor round by round: %s\n' "$roundRatios"
printf '  quillock / minimal_window: %s; start_floor / minimal_window: %s (the window itself)\n' \
  "$(ratio "$quillockMs" "$minimalMs")" "$(ratio "$floorMs" "$minimalMs")"
# Other work on the machine stretches the times unevenly; the load says how far to trust them.
printf '  load average during the measurement: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

# --- 3. The VirtualStore check ---------------------------------------------------------------------
heading "Slot refresh with the VirtualStore check (under Wine; targets at most 1.05, 1.1 and 2.2)"
if ! output="$(wine "$virtualStoreBench" </dev/null)"; then
  echo "bench: the VirtualStore benchmark failed" >&2
  exit 1
fi
tr -d '\r' <<<"$output" | sed 's/^/  /'

# --- 4. Native benchmarks -------------------------------------------------------------------------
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
