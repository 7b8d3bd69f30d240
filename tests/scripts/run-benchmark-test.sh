#!/usr/bin/env bash
# scripts/run-benchmark.sh against stand-in programs: it passes only a program that exits with 0
# and reports no error, and shows the program's output in every case.
#     run-benchmark-test.sh RUNNER
set -euo pipefail
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# name | expected status of the runner | what the stand-in does
cases=(
    "clean|0|echo 'BM_Frame 12 ns'"
    "missed target|1|echo 'BM_Frame ERROR OCCURRED: 3 allocations'"
    "nonzero exit|1|echo 'BM_Frame 12 ns'; exit 3"
    "segmentation fault|1|echo 'BM_Frame 12 ns'; kill -SEGV \$\$"
    "abort|1|echo 'BM_Frame 12 ns'; kill -ABRT \$\$"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name expected body <<<"$entry"
    program=$work/stand-in
    printf '#!/usr/bin/env bash\n%s\n' "$body" >"$program"
    chmod +x "$program"
    status=0
    shown=$(bash "$runner" "$program" --benchmark_min_time=0.01 2>&1) || status=$?
    [ "$status" -eq "$expected" ] || fail "$name: runner exited $status, not $expected: $shown"
    grep -q "BM_Frame" <<<"$shown" || fail "$name: the program's output was not shown: $shown"
done
echo "run-benchmark.sh: all cases behave"
