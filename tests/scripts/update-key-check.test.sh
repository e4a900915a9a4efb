#!/usr/bin/env bash
# Configure refuses a malformed update-signing key (TANDRILL_UPDATE_PUBKEY, the
# base64 of minisign's two-line public-key file) and takes a good one; a tree
# without the test features has no key by default, and a test tree makes its
# own with minisign.
set -uo pipefail
cmake_dir=${1:?usage: update-key-check.test.sh CMAKE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/update-key-check.XXXXXX")
trap 'rm -rf "$dir"' EXIT
problems=0
n=0

minisign -G -W -p "$dir/good.pub" -s "$dir/good.key" >/dev/null 2>&1 || { echo "minisign -G failed" >&2; exit 1; }
comment=$(sed -n 1p "$dir/good.pub")
line=$(sed -n 2p "$dir/good.pub")
b64() { printf '%s' "$1" | base64 -w0; }
# The key line's bytes with the tag "Ed" made "EX".
bad_tag=$(printf '%s' "$line" | base64 -d | { printf 'EX'; tail -c +3; } | base64 -w0)

# test build | key setting (unset: not given) | expected: ok or refused
check() {
  local test_build=$1 key=$2 expected=$3 got log args=()
  n=$((n + 1))
  log="$dir/$n.log"
  [ "$key" != unset ] && args=("-DTANDRILL_UPDATE_PUBKEY=$key")
  if cmake -S "$here/deployment-check" -B "$dir/$n" -DTANDRILL_CMAKE_DIR="$cmake_dir" \
    -DTANDRILL_TEST_BUILD="$test_build" "${args[@]}" >"$log" 2>&1; then
    got=ok
  else
    got=refused
  fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL: case $n (TANDRILL_TEST_BUILD=$test_build): $got, expected $expected" >&2
    cat "$log" >&2
    problems=$((problems + 1))
  elif [ "$got" = refused ] && ! grep -q 'TANDRILL_UPDATE_PUBKEY is malformed' "$log"; then
    echo "FAIL: case $n refused without the reason:" >&2
    cat "$log" >&2
    problems=$((problems + 1))
  fi
}

check OFF "$(b64 "$comment"$'\n'"$line"$'\n')" ok
check OFF "$(b64 "$comment"$'\n'"$bad_tag"$'\n')" refused
check OFF "$(b64 "$comment"$'\n'"${line:0:55}"$'\n')" refused
check OFF "$(b64 "trusted comment: x"$'\n'"$line"$'\n')" refused
check OFF "$(b64 "$line"$'\n')" refused
check OFF 'not base64!' refused
check OFF '' ok

# No key unless one is given; a test tree makes one.
check OFF unset ok
if ! grep -q 'update key \[\]' "$dir/$n.log"; then
  echo "FAIL: a tree without the test features has a default key:" >&2
  cat "$dir/$n.log" >&2
  problems=$((problems + 1))
fi
check ON unset ok
if ! grep -q 'update key \[dW50cnVzdGVkIGNvbW1lbnQ6I' "$dir/$n.log" || [ ! -s "$dir/$n/update-key/update.key" ]; then
  echo "FAIL: a test tree has no key of its own:" >&2
  cat "$dir/$n.log" >&2
  problems=$((problems + 1))
fi

[ "$problems" -eq 0 ] && echo "update-key-check: $n cases passed"
exit $((problems > 0))
