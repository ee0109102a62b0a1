#!/usr/bin/env bash
# Plants realistic single faults in a scratch copy of the tree, one at a time, and tells which
# test caught each: a fault that no test notices is a test that is missing. Run on demand:
#
#   tools/mutants.sh                 # every fault of tests/mutants/
#   tools/mutants.sh 15 17           # those whose file names begin with these numbers
#   tools/mutants.sh --check [15 ..] # only whether each patch still applies to the tree (seconds,
#                                    # nothing built; a stage of tools/test-all.sh)
#
# Each tests/mutants/*.patch is one fault: a line "# <what it breaks>" at its top, then a diff
# against the tree. A fault that this native run cannot see carries a second line
# "# invisible: <why>": today those of Windows-only files, which the line says how to catch
# under Wine (a dropped flush, for one, does show: in the count of the system's flush calls that
# the tests read, os::SystemFlushesSoFar).
#
# The scratch copy (the tree as it stands: tracked and new files) and its build, native and
# without sanitizers, live under build/mutants/ (or the folder QUILLOCK_MUTANTS_WORK names);
# nothing else is touched. The first run builds
# the test programs once; then each fault costs one rebuilt file, the relinked programs of its
# area, and a run of them. Prints, per fault, the tests that failed, or SURVIVED; a patch that no
# longer applies prints STALE. Exits non-zero on a stale patch, a fault that does not build, or
# a survivor that is not marked invisible.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root="$PWD"

check_only=0
if [[ ${1:-} == --check ]]; then
  check_only=1
  shift
fi
patches=()
if (($# == 0)); then
  patches=("$root"/tests/mutants/*.patch)
else
  for number in "$@"; do patches+=("$root"/tests/mutants/"$number"*.patch); done
fi

# The same test as the full run makes before it plants a fault, on the tree itself.
applies() {
  patch -d "$1" -p1 --forward --fuzz=0 --silent --dry-run <"$2" >/dev/null 2>&1
}

if ((check_only)); then
  stale=0
  for patch in "${patches[@]}"; do
    if [[ ! -f $patch ]]; then
      echo "no such patch: ${patch#"$root"/}"
      stale=$((stale + 1))
    elif ! applies "$root" "$patch"; then
      echo "STALE: ${patch#"$root"/} no longer applies; make it again against the tree"
      stale=$((stale + 1))
    fi
  done
  echo "== $((${#patches[@]} - stale)) of ${#patches[@]} fault patches apply"
  ((stale == 0))
  exit
fi

# QUILLOCK_MUTANTS_WORK names another scratch folder, for two runs at once.
work="${QUILLOCK_MUTANTS_WORK:-$root/build/mutants}"
src="$work/src"
bin="$work/build"
log="$work/log"
mkdir -p "$src" "$bin" "$log"

# The test programs that can see a fault in a file, by its area.
programs_for() {
  case "$1" in
    transfer/*) echo transfer_tests app_tests ;;
    app/Ini*) echo settings_tests app_tests ;;
    app/*) echo app_tests ;;
    toolkit/*) echo toolkit_tests app_tests ;;
    os/*) echo os_tests settings_tests transfer_tests ;;
    tests/bundle/*) echo report_tests ;;
    docs/*) echo release_tests ;;
    *) echo os_tests settings_tests transfer_tests toolkit_tests app_tests ;;
  esac
}
all_programs=(os_tests settings_tests transfer_tests toolkit_tests app_tests report_tests release_tests)

# Copies the tree into the scratch folder. Only files whose bytes differ are copied, and they get
# the time of the copy, never their own: a file that a fault changed is then always newer than
# what was built from the fault, and the build picks it up again.
sync_tree() {
  local file
  while IFS= read -r -d '' file; do
    [[ -f $file ]] || continue # deleted in the working tree
    if ! cmp -s "$file" "$src/$file"; then
      mkdir -p "$src/$(dirname "$file")"
      cp "$file" "$src/$file" || return 1
    fi
  done < <(git ls-files -z --cached --others --exclude-standard)
}

build() {
  cmake --build "$bin" --target "$@" >"$log/build.txt" 2>&1
}

# Runs the programs; prints the tests that failed ("program: Suite.Test ..."), or the program
# that ended badly without naming a test. The dates in the window tests' labels are fixed text in
# the C locale and New York's zone, which keeps daylight saving. A program takes seconds; one that
# runs for minutes is stuck in a loop that the fault made (a load that never reaches its end, say),
# and timeout ends it as caught.
# A program that a fault makes crash or hang leaves its temporary folders behind: each run gets a
# temporary folder of its own in the scratch build, emptied before it.
failures() {
  local program out status failed=() tmp="$bin/tmp"
  for program in "$@"; do
    out="$log/$program.txt"
    rm -rf -- "$tmp" && mkdir -p -- "$tmp" || return 1
    TMPDIR="$tmp" LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=America/New_York timeout 180 \
      "$(find "$bin/tests" -name "$program" -type f -perm -u+x | head -1)" >"$out" 2>&1
    status=$?
    ((status == 0)) && continue
    # The names of the failed tests, not gtest's count line ("[  FAILED  ] 3 tests, listed below").
    mapfile -t failed < <(sed -nE 's/^\[  FAILED  \] ([^ ,]*\.[^ ,]+).*/\1/p' "$out" | sort -u)
    if ((${#failed[@]} > 3)); then
      echo "$program: ${failed[*]:0:3} and $((${#failed[@]} - 3)) more"
    elif ((${#failed[@]} > 0)); then
      echo "$program: ${failed[*]}"
    else
      echo "$program: ended with status $status, naming no test"
    fi
  done
}

echo "== scratch copy and build in ${bin#"$root"/}"
sync_tree || exit 1
if [[ ! -f $bin/build.ninja ]]; then
  cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLOCK_SANITIZE=OFF \
    -DQUILLOCK_TESTS=ON >"$log/configure.txt" 2>&1 || {
    cat "$log/configure.txt"
    exit 1
  }
fi
build "${all_programs[@]}" || {
  tail -30 "$log/build.txt"
  exit 1
}
baseline="$(failures "${all_programs[@]}")"
if [[ -n $baseline ]]; then
  echo "The tests fail without any fault; nothing to measure:"
  echo "$baseline"
  exit 1
fi

bad=0
caught=0
for patch in "${patches[@]}"; do
  name="$(basename "$patch" .patch)"
  what="$(sed -n '1s/^# //p' "$patch")"
  invisible="$(sed -nE '2s/^# invisible: //p' "$patch")"
  files=()
  while IFS= read -r file; do files+=("$file"); done < <(sed -nE 's|^\+\+\+ b/([^[:space:]]+).*|\1|p' "$patch")
  printf '%-40s %s\n' "$name" "$what"
  if ! applies "$src" "$patch"; then
    echo "    STALE: the patch no longer applies"
    bad=1
    continue
  fi
  patch -d "$src" -p1 --forward --fuzz=0 --silent --no-backup-if-mismatch <"$patch"
  read -r -a programs <<<"$(for f in "${files[@]}"; do programs_for "$f"; done | tr ' ' '\n' | sort -u | tr '\n' ' ')"
  if build "${programs[@]}"; then
    result="$(failures "${programs[@]}")"
    if [[ -n $result ]]; then
      caught=$((caught + 1))
      while IFS= read -r line; do echo "    caught by $line"; done <<<"$result"
    elif [[ -n $invisible ]]; then
      echo "    SURVIVED (invisible: $invisible)"
    else
      echo "    SURVIVED"
      bad=1
    fi
  else
    echo "    BROKEN: the fault does not build (see ${log#"$root"/}/build.txt)"
    bad=1
  fi
  # Undone by patching back, which gives the files a new time, so the next build takes them.
  patch -d "$src" -p1 -R --fuzz=0 --silent --no-backup-if-mismatch <"$patch"
done

echo "== ${caught} of ${#patches[@]} faults caught"
exit "$bad"
