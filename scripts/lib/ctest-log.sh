# Reading ctest's log of its last run (Testing/Temporary/LastTest.log in the
# build tree, the current folder). Sourced by run-tests and soak-tests.

# The part of the log that holds one test's output.
ctest_log_section() {
  awk -v name="$1" '
    $0 ~ "^[0-9]+/[0-9]+ Test: " { on = ($3 == name) }
    on { print }' Testing/Temporary/LastTest.log
}

# The first line of a test's output that tells what failed: a GoogleTest
# failure, a node test's "not ok" and its error, a timeout, a sanitizer
# report; else the last line of its output.
first_failing_line() {
  local section line
  section=$(ctest_log_section "$1")
  line=$(grep -m1 -E ': Failure$|^\[  FAILED  \]|^ *not ok |^ *error: |timed out|Timeout|ERROR: [A-Za-z]*Sanitizer|runtime error:|Assertion|exited with|failed to start|cannot start' <<<"$section")
  [ -n "$line" ] || line=$(grep -v -E '^(-+|Test (Passed|Failed)\.|"[^"]*" end time:.*|<end of output>|Test time = .*)$' <<<"$section" | grep -v '^[[:space:]]*$' | tail -n1)
  printf '%s\n' "${line#"${line%%[![:space:]]*}"}"
}
