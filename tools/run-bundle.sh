#!/usr/bin/env bash
# Runs the Windows test bundle as a person on Windows would, under Wine: packs it from a Windows
# build (tools/make-bundle.sh), unpacks it into a folder whose path holds a space and Japanese
# letters, runs run-tests.cmd there with cmd, prints test-report.txt and checks that it lists every
# test program of the bundle and that the run had the regional settings and time zone asked for.
# Fails when the run or the check fails.
#
#   source tools/wine-env.sh
#   tools/run-bundle.sh [--settings ja-JP|en-US] [--tz ZONE] [--in-profile] BUILD_DIR [RUN_TESTS_ARGS...]
#
# --settings: Wine takes the user's regional settings and the code page from the locale: ja-JP
# (ja_JP.UTF-8, code page 932; the default) or en-US (C.UTF-8, code page 1252, which cannot spell
# the folder's Japanese letters). --tz: the TZ variable, which Wine hands on to the programs and
# takes its Windows time zone from (unset when not given). --in-profile: the folder lies in the
# Wine user's profile folder, as a bundle unpacked on a Windows desktop does, and the report must
# then write it, and every other path there, from %USERPROFILE% on: no line may hold the
# profile's own path (the user's name).
#
# Leaves the unpacked bundle and its report in "build/bundle test/<settings>/テスト 束/", or with
# --in-profile in "<profile>/テスト 束 <settings>/" of the prefix.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: tools/run-bundle.sh [--settings ja-JP|en-US] [--tz ZONE] [--in-profile] BUILD_DIR [RUN_TESTS_ARGS...]"
settings=ja-JP
zone=
profile=
while (($# >= 1)) && [[ $1 == --settings || $1 == --tz || $1 == --in-profile ]]; do
  if [[ $1 == --in-profile ]]; then
    # The profile as the programs see it (C:\users\<name>), and where it lies here.
    profile="$(wine cmd /c echo %USERPROFILE% </dev/null 2>/dev/null | tr -d '\r')"
    [[ $profile == ?:\\* ]] || { echo "run-bundle: Wine names no user profile ($profile)" >&2; exit 1; }
    shift
    continue
  fi
  (($# >= 2)) || { echo "$usage" >&2; exit 2; }
  if [[ $1 == --settings ]]; then settings="$2"; else zone="$2"; fi
  shift 2
done
case "$settings" in
  ja-JP) locale=ja_JP.UTF-8 codePage=932 ;;
  en-US) locale=C.UTF-8 codePage=1252 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
if (($# < 1)); then
  echo "$usage" >&2
  exit 2
fi
build="$(readlink -f "$1")"
shift
place="$root/build/bundle test/$settings/テスト 束"
[[ -z $profile ]] || place="$(winepath -u "$profile" 2>/dev/null)/テスト 束 $settings"
zip="$root/build/bundle test/quillock-tests-win64.zip"

rm -rf "$place"
mkdir -p "$place"
"$root/tools/make-bundle.sh" "$build" "$zip" || exit 1
# Info-ZIP's unzip takes the entry names from their UTF-8 fields under a UTF-8 locale.
(cd "$place" && LC_ALL=C.UTF-8 unzip -q "$zip") || { echo "run-bundle: cannot unpack $zip" >&2; exit 1; }
folders=("$place"/quillock-*-tests)
folder="${folders[0]}"
[[ -d $folder ]] || { echo "run-bundle: no quillock-*-tests folder in $zip" >&2; exit 1; }

echo "run-bundle: wine cmd /c run-tests.cmd in $folder, $settings settings, TZ ${zone:-not set}"
# Through tools/wine-run, which starts cmd once more should Wine end it before it ran. No input:
# as in CI, the run must not wait for a key.
(
  cd "$folder" || exit 1
  # tools/wine-run sets the locale from QUILLOCK_WINE_LOCALE (tools/wine-env.sh).
  export QUILLOCK_WINE_LOCALE="$locale" LANG="$locale" LC_ALL="$locale"
  if [[ -n $zone ]]; then export TZ="$zone"; else unset TZ; fi
  "$root/tools/wine-run" cmd /c run-tests.cmd "$@" </dev/null
)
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
[[ $(head -n 1 <<<"$text") == "Result: PASSED" || $(head -n 1 <<<"$text") == "Result: FAILED ("* ]] ||
  { echo "run-bundle: the report's first line is not the verdict" >&2; problems=1; }
# The run had what was asked for, or it proves nothing about those settings.
grep -q "^User locale: $settings," <<<"$text" ||
  { echo "run-bundle: the report's user locale is not $settings" >&2; problems=1; }
grep -q "^System code page: $codePage (ANSI)" <<<"$text" ||
  { echo "run-bundle: the report's code page is not $codePage" >&2; problems=1; }
if [[ -n $zone ]]; then
  grep -q "^Time zone: .*, TZ variable $zone\$" <<<"$text" ||
    { echo "run-bundle: the report does not show TZ=$zone" >&2; problems=1; }
fi
if [[ -n $profile ]]; then
  grep -q '^Folder: %USERPROFILE%[\]' <<<"$text" ||
    { echo "run-bundle: the report's Folder: line is not written from %USERPROFILE%" >&2; problems=1; }
  if grep -iF "$profile" <<<"$text" >/dev/null; then
    echo "run-bundle: the report holds the profile's own path $profile" >&2
    problems=1
  fi
fi
if [[ -n $(find "$folder" -mindepth 1 -maxdepth 1 -name temp) ]]; then
  echo "run-bundle: the run left its temp folder behind" >&2
  problems=1
fi
((status == 0 && problems == 0))
