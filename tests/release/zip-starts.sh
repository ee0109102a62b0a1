#!/usr/bin/env bash
# Packs the built program as the release does, unpacks the zip into a fresh folder and starts
# the unpacked quillock.exe under Wine (release_start_tests drives it).
#   zip-starts.sh QUILLOCK_EXE RELEASE_START_TESTS_EXE WORK_FOLDER
set -euo pipefail
exe="$1" driver="$2" work="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

rm -rf "$work"
mkdir -p "$work/unpacked"
"$root/tools/release.sh" --package "$exe" "$work"
zips=("$work"/quillock-*-win64.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || { echo "no zip in $work" >&2; exit 1; }
zip="${zips[0]}"
folder="$(basename "$zip" -win64.zip)"

# Info-ZIP's unzip takes the entry names from their UTF-8 fields under a UTF-8 locale.
(cd "$work/unpacked" && LC_ALL=C.UTF-8 unzip -q "$zip")
listing="$(cd "$work/unpacked" && find . -type f | LC_ALL=C sort)"
expected="$(printf './%s/%s\n' "$folder" LICENSE "$folder" quillock.exe "$folder" 使い方.txt |
  LC_ALL=C sort)"
if [[ $listing != "$expected" ]]; then
  printf 'the zip holds:\n%s\nexpected:\n%s\n' "$listing" "$expected" >&2
  exit 1
fi
cmp "$exe" "$work/unpacked/$folder/quillock.exe"
# Explorer on Windows 7 reads entry names in the Japanese code page: the guide's name must be
# there in Shift-JIS too, not only in the UTF-8 field that unzip used above.
sjis="$(printf '%s' 使い方.txt | iconv -f UTF-8 -t CP932)"
LC_ALL=C grep -q -a -F "$folder/$sjis" "$zip" || { echo "no Shift-JIS name of the guide in $zip" >&2; exit 1; }
cmp "$root/docs/使い方.txt" "$work/unpacked/$folder/使い方.txt"

unpacked="$work/unpacked/$folder/quillock.exe"
QUILLOCK_UNPACKED_EXE="Z:${unpacked//\//\\}" "$root/tools/wine-run" "$driver"
