#!/usr/bin/env bash
# Runs the Windows test bundle as a person on Windows would, under Wine: packs it from a Windows
# build (tools/make-bundle.sh), unpacks it into a folder whose path holds a space and Japanese
# letters, runs run-tests.cmd there with cmd, prints test-report.txt and checks that it lists every
# test program of the bundle. Fails when the run or the check fails.
#
#   source tools/wine-env.sh; tools/run-bundle.sh BUILD_DIR [RUN_TESTS_ARGS...]
#
# Leaves the unpacked bundle and its report in "build/bundle test/テスト 束/".
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($# < 1)); then
  echo "usage: tools/run-bundle.sh BUILD_DIR [RUN_TESTS_ARGS...]" >&2
  exit 2
fi
build="$(readlink -f "$1")"
shift
place="$root/build/bundle test/テスト 束"
zip="$root/build/bundle test/quillock-tests-win64.zip"

rm -rf "$place"
mkdir -p "$place"
"$root/tools/make-bundle.sh" "$build" "$zip" || exit 1
# Info-ZIP's unzip takes the entry names from their UTF-8 fields under a UTF-8 locale.
(cd "$place" && LC_ALL=C.UTF-8 unzip -q "$zip") || { echo "run-bundle: cannot unpack $zip" >&2; exit 1; }
folders=("$place"/quillock-*-tests)
folder="${folders[0]}"
[[ -d $folder ]] || { echo "run-bundle: no quillock-*-tests folder in $zip" >&2; exit 1; }

echo "run-bundle: wine cmd /c run-tests.cmd in $folder"
# Through tools/wine-run, which starts cmd once more should Wine end it before it ran.
(cd "$folder" && "$root/tools/wine-run" cmd /c run-tests.cmd "$@")
status=$?
report="$folder/test-report.txt"
if [[ ! -f $report ]]; then
  echo "run-bundle: run-tests.cmd (exit $status) wrote no test-report.txt" >&2
  exit 1
fi
# UTF-8 with a BOM and CR LF, for Notepad; read here without either.
text="$(sed '1s/^\xEF\xBB\xBF//' "$report" | tr -d '\r')"
printf '%s\n' "$text"

problems=0
[[ $(head -c 3 "$report" | od -An -tx1 | tr -d ' ') == efbbbf ]] ||
  { echo "run-bundle: test-report.txt does not start with a UTF-8 BOM" >&2; problems=1; }
if grep -qv $'\r$' "$report"; then
  echo "run-bundle: test-report.txt has lines that do not end in CR LF" >&2
  problems=1
fi
while read -r kind path; do
  [[ $kind == suite ]] || continue
  suite="$(basename "$path" .exe)"
  grep -q "^Suite $suite: " <<<"$text" ||
    { echo "run-bundle: the report lists no suite $suite" >&2; problems=1; }
done <"$build/tests/bundle/bundle-files.txt"
[[ $(tail -n 1 <<<"$text") == Total:* ]] ||
  { echo "run-bundle: the report's last line is not the totals" >&2; problems=1; }
if [[ -n $(find "$folder" -mindepth 1 -maxdepth 1 -name temp) ]]; then
  echo "run-bundle: the run left its temp folder behind" >&2
  problems=1
fi
((status == 0 && problems == 0))
