#!/usr/bin/env bash
# The whole suite under stress: several runs of it at once in the given test build (each as
# make test runs it, ctest -j JOBS), optionally beside a busy loop on every core. A test that
# only passes on a quiet machine fails here. Each run's output goes to BUILD/stress-N.log.
# Usage: test-stress.sh BUILD [--runs N] [--busy]     (default: 2 runs, no busy loops)
# Exit code 0 only when every run passed.
set -uo pipefail
build=${1:?usage: test-stress.sh BUILD [--runs N] [--busy]}
shift
runs=2 busy=0
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=${2:?--runs takes a number}; shift 2 ;;
        --busy) busy=1; shift ;;
        *) echo "test-stress.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
jobs=$(nproc 2>/dev/null || echo 2)

busy_pids=()
stop_busy() { [ ${#busy_pids[@]} -eq 0 ] || kill "${busy_pids[@]}" 2>/dev/null; wait "${busy_pids[@]}" 2>/dev/null; }
trap stop_busy EXIT
if [ "$busy" = 1 ]; then
    for _ in $(seq "$jobs"); do
        (while :; do :; done) &
        busy_pids+=($!)
    done
fi

start=$(date +%s)
run_pids=()
for n in $(seq "$runs"); do
    (cd "$build" && exec ctest --output-on-failure -j "$jobs") >"$build/stress-$n.log" 2>&1 &
    run_pids+=($!)
done
failed=0
for n in $(seq "$runs"); do
    if wait "${run_pids[$((n - 1))]}"; then status=passed; else status=FAILED; failed=$((failed + 1)); fi
    summary=$(grep -E 'tests passed|tests failed' "$build/stress-$n.log" | tail -1)
    echo "run $n: $status: $summary (log: $build/stress-$n.log)"
    [ "$status" = passed ] || sed -n '/The following tests FAILED/,$p' "$build/stress-$n.log"
done
echo "$runs runs at once$([ "$busy" = 1 ] && echo ", beside $jobs busy loops") in $(($(date +%s) - start)) s"
echo "$((runs - failed)) passed, $failed failed"
[ "$failed" = 0 ]
