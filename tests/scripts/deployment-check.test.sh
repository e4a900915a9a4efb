#!/usr/bin/env bash
# A tree without the test features refuses the bucket setting "*" (also with
# Unicode white space around it) at configure time; a test tree takes it, and
# every tree takes an empty setting or a list of names.
set -uo pipefail
cmake_dir=${1:?usage: deployment-check.test.sh CMAKE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/deployment-check.XXXXXX")
trap 'rm -rf "$dir"' EXIT
problems=0
n=0

# test build | bucket setting | expected: ok or refused
check() {
  local test_build=$1 bucket=$2 expected=$3 got log
  n=$((n + 1))
  log="$dir/$n.log"
  if cmake -S "$here/deployment-check" -B "$dir/$n" -DTANDRILL_CMAKE_DIR="$cmake_dir" \
    -DTANDRILL_TEST_BUILD="$test_build" "-DTANDRILL_STORAGE_BUCKET=$bucket" >"$log" 2>&1; then
    got=ok
  else
    got=refused
  fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL: TANDRILL_TEST_BUILD=$test_build bucket [$bucket]: $got, expected $expected" >&2
    cat "$log" >&2
    problems=$((problems + 1))
  elif [ "$got" = refused ] && ! grep -q 'admits every bucket of the region' "$log"; then
    echo "FAIL: bucket [$bucket] refused without the reason:" >&2
    cat "$log" >&2
    problems=$((problems + 1))
  fi
}

check OFF '*' refused
check OFF ' * ' refused
check OFF $'\t*\n' refused
check OFF $'\u00a0*\u3000' refused
check OFF $'\u2003*' refused
check ON '*' ok
check OFF '' ok
check OFF 'alpha, beta' ok
check OFF '**' ok
check OFF '*,alpha' ok

[ "$problems" -eq 0 ] && echo "deployment-check: $n cases passed"
exit $((problems > 0))
