#!/usr/bin/env bash
# The trees `make run` and `make bench` build have no tests: both must still
# configure, so that nothing only a test tree defines is used unguarded.
set -uo pipefail
source_dir=${1:?usage: tree-configure.test.sh SOURCE_DIR}
dir=$(mktemp -d "${TMPDIR:-/tmp}/tree-configure.XXXXXX")
trap 'rm -rf "$dir"' EXIT
problems=0
# name | options
for kind in "release|-DTANDRILL_TESTS=OFF" "bench|-DTANDRILL_TESTS=OFF -DTANDRILL_TEST_BUILD=ON"; do
  name=${kind%%|*}
  # shellcheck disable=SC2086
  if ! cmake -S "$source_dir" -B "$dir/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release ${kind#*|} >"$dir/$name.log" 2>&1; then
    echo "FAIL: the $name tree does not configure:" >&2
    cat "$dir/$name.log" >&2
    problems=$((problems + 1))
  fi
done
[ "$problems" -eq 0 ] && echo "both trees configure"
exit $((problems > 0))
