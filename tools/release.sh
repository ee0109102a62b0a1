#!/usr/bin/env bash
# Builds the release that players download: dist/quillock-<version>-win64.zip, which holds
# quillock.exe, the players' guide 使い方.txt and LICENSE in one folder quillock-<version>/; the
# Windows test bundle dist/quillock-<version>-tests-win64.zip (tools/make-bundle.sh), with the same
# quillock.exe; and dist/SHA256SUMS.
#
#   tools/release.sh                          the release of the current commit
#   tools/release.sh --package EXE OUTDIR     only packs EXE into OUTDIR/quillock-<version>-win64.zip
#
# The release is built from clean clones of the committed tree (uncommitted changes do not go
# in), twice, in two folders of different names; the script fails unless both builds give the
# same quillock.exe, the same zip and the same test bundle, byte for byte. The version is the project version of
# CMakeLists.txt; every date in the zip is the commit's time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The project version of the tree at $1: the one place that names it.
version_of() {
  sed -n 's/^project(Quillock VERSION \([0-9][0-9.]*\).*/\1/p' "$1/CMakeLists.txt"
}

# package EXE OUTDIR VERSION EPOCH SOURCE_TREE: writes OUTDIR/quillock-VERSION-win64.zip.
package() {
  local exe="$1" outdir="$2" version="$3" epoch="$4" tree="$5"
  local name="quillock-$version" stage
  stage="$(mktemp -d)"
  mkdir -p "$stage/$name" "$outdir"
  cp "$exe" "$stage/$name/quillock.exe"
  cp "$tree/docs/使い方.txt" "$stage/$name/使い方.txt"
  cp "$tree/LICENSE" "$stage/$name/LICENSE"
  /usr/bin/python3 "$tree/tools/make-zip.py" "$outdir/$name-win64.zip" "$epoch" "$stage" \
    "$name/quillock.exe" "$name/使い方.txt" "$name/LICENSE"
  rm -rf "$stage"
}

if [[ ${1:-} == --package ]]; then
  [[ $# -eq 3 ]] || { echo "usage: tools/release.sh --package EXE OUTDIR" >&2; exit 2; }
  epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}"
  package "$(readlink -f "$2")" "$3" "$(version_of "$root")" "$epoch" "$root"
  exit 0
fi
[[ $# -eq 0 ]] || { echo "usage: tools/release.sh [--package EXE OUTDIR]" >&2; exit 2; }

# The release builds and packs; it lints nothing, so the npm linter is not needed.
"$root/tools/deps.sh" build pack

commit="$(git -C "$root" rev-parse HEAD)"
if [[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]]; then
  echo "release: uncommitted changes are not part of the release of $commit" >&2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# build FOLDER: a clean clone of the commit in FOLDER, the product build and the zip in
# FOLDER/dist; then the tests, built in the same folder, and the test bundle around the product
# build's own quillock.exe, in FOLDER/dist too.
build() {
  local tree="$1" version epoch
  echo "release: building $commit in $tree"
  git clone -q --no-checkout "$root" "$tree"
  git -C "$tree" checkout -q --detach "$commit"
  (cd "$tree" && cmake --preset windows -DQUILLOCK_TESTS=OFF &&
    cmake --build --preset windows --target quillock) >"$tree.log" 2>&1 ||
    { cat "$tree.log" >&2; return 1; }
  version="$(version_of "$tree")" epoch="$(git -C "$tree" log -1 --format=%ct)"
  package "$tree/build/windows/quillock.exe" "$tree/dist" "$version" "$epoch" "$tree"
  cp "$tree/build/windows/quillock.exe" "$tree.quillock.exe"
  (cd "$tree" && cmake --preset windows -DQUILLOCK_TESTS=ON &&
    SOURCE_DATE_EPOCH="$epoch" tools/make-bundle.sh build/windows \
      "dist/quillock-$version-tests-win64.zip" "$tree.quillock.exe") >"$tree.tests.log" 2>&1 ||
    { cat "$tree.tests.log" >&2; echo "release: the test bundle could not be built" >&2; return 1; }
}

# Two folders whose names differ, in length too, so that any path that leaks into the program
# shows as a difference.
first="$work/first"
second="$work/the-second-build"
build "$first"
build "$second"

version="$(version_of "$first")"
zip="quillock-$version-win64.zip"
bundle="quillock-$version-tests-win64.zip"
same=1
for file in build/windows/quillock.exe "dist/$zip" "dist/$bundle"; do
  if ! cmp "$first/$file" "$second/$file"; then
    echo "release: $file differs between two builds of the same commit:" >&2
    cmp -l "$first/$file" "$second/$file" | head -n 10 >&2 || true
    same=0
  fi
done
((same)) || exit 1

mkdir -p "$root/dist"
cp "$first/dist/$zip" "$first/dist/$bundle" "$root/dist/"
(cd "$root/dist" && sha256sum "$zip" "$bundle" >SHA256SUMS)
echo "release: dist/$zip (version $version, commit ${commit:0:12}); two builds agree byte for byte"
echo "release: dist/$bundle, the Windows test bundle with the same quillock.exe; two builds agree"
(cd "$root/dist" && cat SHA256SUMS)
