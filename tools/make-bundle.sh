#!/usr/bin/env bash
# Packs the Windows test bundle: one folder quillock-<version>-tests/ with quillock.exe, every test
# program that checks what Windows promises, the start-time programs, run_tests.exe and
# run-tests.cmd, which a person runs on any Windows from 7 SP1 on (see tests/bundle/RunTests.cpp),
# make_sample_game.exe, the testers' guide はじめにお読みください.txt and the checklist of what only a
# person can see. No program in it holds a path of the build machine, so that two builds of the
# same commit give the same zip.
#
#   tools/make-bundle.sh BUILD_DIR OUT_ZIP [EXE]
#
# BUILD_DIR is a Windows build with the tests (the "windows" preset's build/windows); its target
# test_bundle is brought up to date first, which costs nothing when the build is. EXE is the
# quillock.exe that goes in (default BUILD_DIR/quillock.exe; the release passes the one of its
# zip). Every program is checked to load on Windows 7 SP1 (tools/check-imports). Dates in the zip
# are SOURCE_DATE_EPOCH, else the commit's time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($# < 2 || $# > 3)); then
  echo "usage: tools/make-bundle.sh BUILD_DIR OUT_ZIP [EXE]" >&2
  exit 2
fi
build="$(readlink -f "$1")" out="$2" exe="${3:-$1/quillock.exe}"
manifest="$build/tests/bundle/bundle-files.txt"

if ! cmake --build "$build" --target test_bundle >"$build/make-bundle.log" 2>&1; then
  cat "$build/make-bundle.log" >&2
  echo "make-bundle: building test_bundle in $build failed" >&2
  exit 1
fi
if [[ ! -f $manifest ]]; then
  echo "make-bundle: no $manifest: is $build a Windows build with QUILLOCK_TESTS=ON?" >&2
  exit 1
fi

version="$(sed -n 's/^project(Quillock VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}"
name="quillock-$version-tests"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"

entries=("$name/quillock.exe")
cp "$exe" "$stage/$name/quillock.exe"
while read -r kind path; do
  [[ $kind == suite || $kind == program || $kind == file ]] || continue
  cp "$path" "$stage/$name/"
  entries+=("$name/$(basename "$path")")
done <"$manifest"

objdump="$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")"
for file in "$stage/$name"/*.exe; do
  OBJDUMP="${objdump:-x86_64-w64-mingw32-objdump}" "$root/tools/check-imports" "$file" >/dev/null ||
    { echo "make-bundle: $(basename "$file") would not load on Windows 7 SP1" >&2; exit 1; }
done

mkdir -p "$(dirname "$out")"
mapfile -t sorted < <(printf '%s\n' "${entries[@]}" | LC_ALL=C sort)
/usr/bin/python3 "$root/tools/make-zip.py" "$out" "$epoch" "$stage" "${sorted[@]}"
echo "make-bundle: $out (${#sorted[@]} files)"
