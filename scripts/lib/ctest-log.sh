# Reading ctest's log of its last run (Testing/Temporary/LastTest.log in the
# build tree, the current folder). Sourced by run-tests and soak-tests.

# The part of the log that holds one test's record: its command, output and result.
ctest_log_section() {
  awk -v name="$1" '
    $0 ~ "^[0-9]+/[0-9]+ Test: " { on = ($3 == name) }
    on { print }' Testing/Temporary/LastTest.log
}

# What the test itself printed.
ctest_log_output() {
  ctest_log_section "$1" | awk '
    /^<end of output>$/ { exit }
    seen && !started && /^-+$/ { started = 1; next }
    started { print }
    /^Output:$/ { seen = 1 }'
}

# The first line of a test's output that tells what failed: a GoogleTest
# failure, a node test's "not ok", a timeout, a sanitizer report; else the
# last line it printed.
first_failing_line() {
  local output line
  output=$(ctest_log_output "$1" | sed 's/\x1b\[[0-9;]*m//g')
  line=$(grep -m1 -E ': Failure$|^\[  FAILED  \]|^ *not ok |^ *(FAIL|×) |^ *error: |timed out|Timeout|ERROR: [A-Za-z]*Sanitizer|runtime error:|Assertion|exited with|failed to start|cannot start' <<<"$output")
  [ -n "$line" ] || line=$(grep -v '^[[:space:]]*$' <<<"$output" | tail -n1)
  [ -n "$line" ] || line="(it printed nothing)"
  printf '%s\n' "${line#"${line%%[![:space:]]*}"}"
}

# Every line of a test's output that names a failed case (GoogleTest, node's
# test runner, vitest), at most 20, so that one ctest entry that runs a whole
# suite shows which of its cases failed.
failing_cases() {
  ctest_log_output "$1" | sed 's/\x1b\[[0-9;]*m//g' |
    grep -E '^\[  FAILED  \] [^0-9]|^ *not ok |^ *(FAIL|×) ' | sort -u | head -n 20
}
