#!/usr/bin/env bash
# Runs one benchmark program, showing all it prints, and fails when the program fails: when it
# exits with a status other than 0 (a crash by a signal included) or reports "ERROR OCCURRED", as
# Google Benchmark does for a benchmark that missed its allocation or copy target while still
# exiting with 0.
#
#     run-benchmark.sh PROGRAM [ARGUMENTS...]
set -uo pipefail
program=${1:?usage: run-benchmark.sh PROGRAM [ARGUMENTS...]}

output=$(mktemp)
trap 'rm -f "$output"' EXIT

"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}

if [ "$status" -gt 128 ]; then
    echo "$program was ended by signal $((status - 128))" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "$program failed with exit status $status" >&2
    exit 1
fi
if grep -q "ERROR OCCURRED" "$output"; then
    echo "$program missed a target" >&2
    exit 1
fi
