#!/usr/bin/env bash
# Builds and tests everything: the Linux build with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Windows build, whose unit tests and end-to-end tests run under Wine on a private Xvfb.
# Goes on after a failing stage so that one run reports every failure; exits non-zero if any.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root="$PWD"
started=$SECONDS
logs="$root/build/test-logs"

# The linter is installed by its own stage below: a registry that cannot be reached fails
# that stage only.
tools/deps.sh build run test pack || exit 1
mkdir -p "$logs"

failed_stages=()
summaries=()
# Programs that Wine ended before they ran and tools/wine-run started once more, listed at the end.
export QUILLOCK_WINE_RESTARTS="$logs/wine-restarts.log"
: >"$QUILLOCK_WINE_RESTARTS"
total_passed=0 total_failed=0 total_skipped=0

# Runs ctest with the given preset and adds its counts to the totals.
run_ctest() {
  local preset="$1" log="$logs/ctest-$1.log"
  shift
  ctest --preset "$preset" --timeout 300 "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local line total failed skipped
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)"
  if [[ -z $line ]]; then
    summaries+=("$preset: ctest gave no summary (exit $status)")
    failed_stages+=("ctest $preset")
    return
  fi
  failed="$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")"
  total="$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")"
  local skips
  mapfile -t skips < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$log")
  skipped=${#skips[@]}
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  total_passed=$((total_passed + total - failed - skipped))
  summaries+=("$preset: $line ($skipped skipped)")
  # Each skip with its reason, from the tests' output in ctest's full log.
  local testLog="build/$preset/Testing/Temporary/LastTest.log"
  ((skipped == 0)) || summaries+=("$(tools/skip-reasons "$testLog" "${skips[@]}")")
  ((status == 0)) || failed_stages+=("ctest $preset")
}

# Runs the Windows test bundle from an unpacked copy with the given tools/run-bundle.sh options and
# adds the totals of its report. A run that fails without a failed test in its report (no report,
# a suite missing from it) counts as one.
run_bundle() {
  local name="$1" log="$logs/test-bundle-$1.log" line passed=0 failed=0 skipped=0
  shift
  tools/run-bundle.sh "$@" build/windows 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  line="$(grep -E '^Total: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped' "$log" | tail -1)"
  if [[ -n $line ]]; then
    read -r passed failed skipped < <(sed -E \
      's/^Total: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped.*/\1 \2 \3/' <<<"$line")
    summaries+=("bundle $name: ${line#Total: }")
  else
    summaries+=("bundle $name: no report (exit $status)")
  fi
  ((status == 0 || failed > 0)) || failed=1
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  ((status == 0)) || failed_stages+=("test bundle $name")
}

stage() {
  local name="$1"
  shift
  echo "== $name"
  if ! "$@"; then
    failed_stages+=("$name")
    return 1
  fi
}

# The CI workflows: actionlint fails on any finding.
stage "lint workflows" bash -c 'tools/deps.sh lint && tools/lint-workflows'

# Every planted fault of tests/mutants/ still applies to the tree, so that tools/mutants.sh can
# run it (a stale one would only be noticed then).
stage "fault patches apply" tools/mutants.sh --check

# Linux: the program's logic with the sanitizers.
if stage "configure native" cmake --preset native &&
  stage "build native" cmake --build --preset native; then
  echo "== test native"
  run_ctest native -j2
fi

# Windows: cross-compiled, run under Wine.
if stage "configure windows" cmake --preset windows &&
  stage "build windows" cmake --build --preset windows; then
  # The tests always get a screen of their own, whatever display the caller has. When the
  # screen, the prefix or the wineserver cannot be had, wine-env.sh says which and the Windows
  # tests are not run at all.
  export QUILLOCK_HEADLESS=1
  trap 'tools/as-unprivileged --cleanup; quillock_wine_cleanup' EXIT
  # shellcheck source=tools/wine-env.sh
  if stage "Wine environment" source tools/wine-env.sh; then
    # The test user's first program under Wine prepares its prefix, a minute in which ctest
    # would say nothing: done here, where as-unprivileged's message about it shows.
    [[ $(id -u) -ne 0 ]] ||
      stage "Wine prefix of the test user" tools/as-unprivileged tools/wine-run cmd /c exit
    echo "== test windows (display $DISPLAY, prefix $WINEPREFIX)"
    run_ctest windows -j2
    # The test bundle as a person runs it on Windows: packed from this build, unpacked into a
    # folder whose path holds a space and Japanese letters, run by cmd (tools/run-bundle.sh).
    # Twice: with Japanese settings, and with English (United States) ones, whose code page
    # cannot spell that folder; each with TZ set, which Windows programs must not depend on. The
    # second lies in the user's profile, as a bundle unpacked on the desktop does, and its results
    # go through the user's temporary folder: its report must name neither by the user's name.
    echo "== test bundle, Japanese settings, TZ=Asia/Tokyo"
    run_bundle ja-JP --settings ja-JP --tz Asia/Tokyo
    echo "== test bundle, English (United States) settings, TZ=America/New_York, in the profile"
    run_bundle en-US --settings en-US --tz America/New_York --in-profile
  fi
fi

echo
echo "== summary"
for line in "${summaries[@]}"; do echo "$line"; done
if [[ -s $QUILLOCK_WINE_RESTARTS ]]; then
  echo "restarted by tools/wine-run: $(wc -l <"$QUILLOCK_WINE_RESTARTS")"
  sed 's/^/  /' "$QUILLOCK_WINE_RESTARTS"
fi
for stage_name in "${failed_stages[@]}"; do
  echo "FAILED: $stage_name"
  # A stage that stopped before its tests ran counts as one failure.
  [[ $stage_name == ctest* || $stage_name == "test bundle"* ]] || total_failed=$((total_failed + 1))
done
echo "took $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
((${#failed_stages[@]} == 0))
