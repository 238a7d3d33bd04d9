#!/bin/bash
# The sampling tick at a year over the tick at a day, as ratios of medians, in ROUNDS rounds
# (default 5) that alternate the two data sets, and the median ratio over the rounds. Each run is
# pinned to one core at real-time priority (root, or CAP_SYS_NICE), so that other programs on the
# machine neither share its core nor preempt it: unpinned on a shared machine the ratio moves
# between 0.8 and 1.8 from run to run.
#   bench/append_ratio.sh [ROUNDS]      (CORE=n picks the core, default the last one)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=${STORAGE_BENCH:-$here/build/bench/storage_bench}
rounds=${1:-5}
core=${CORE:-$(($(nproc) - 1))}
median() {
  chrt -f 10 taskset -c "$core" "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_filter="$1" 2>/dev/null | awk '/_median/ {print $2}'
}
declare -A ratios
for round in $(seq "$rounds"); do
  for durable in 0 1; do
    day=$(median "OneDay/durable:$durable")
    year=$(median "OneYear/durable:$durable")
    ratio=$(awk -v y="$year" -v d="$day" 'BEGIN {printf "%.2f", y / d}')
    ratios[$durable]+="$ratio "
    echo "round $round durable:$durable: day $day us, year $year us, year/day $ratio, load average $(cut -d' ' -f1 /proc/loadavg)"
  done
done
for durable in 0 1; do
  echo "durable:$durable: median year/day over $rounds rounds $(tr ' ' '\n' <<<"${ratios[$durable]}" | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')"
done
