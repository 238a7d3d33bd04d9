#!/bin/bash
# The first start of this version on a year of data it has not opened before (every sample is
# checked once for negative values) against a later start (only the samples added since), each
# from a cold file: the time from starting build/collector-invoke to its answer of the device
# table, in ROUNDS rounds (default 3).
#   bench/first_start.sh [ROUNDS]    (DATABASE=path picks the database, default the generated
#                                     live-20x365.db of $COLLECTOR_BENCH_DATA; it is copied)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
invoke=${COLLECTOR_INVOKE:-$here/build/collector-invoke}
data=${COLLECTOR_BENCH_DATA:-${TMPDIR:-/tmp}/collector-bench}
database=${DATABASE:-$data/live-20x365.db}
rounds=${1:-3}
[ -f "$database" ] || { echo "no $database: run build/bench/storage_bench once to generate it" >&2; exit 1; }
work="$data/first-start"
rm -rf "$work"
folder="$work/com.ravelkit.kestrova"
mkdir -p "$folder"
cp "$database" "$folder/collector.db"
trap 'rm -rf "$work"' EXIT

# Writes the file out and drops it from the page cache, as after a reboot.
cold() {
  python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fsync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$folder/collector.db"
}
# Seconds from the runner's start to its answer of the device table.
start() {
  cold
  local begin end
  begin=$(date +%s.%N)
  local answer
  answer=$(printf '{"cmd":"get_device_table_rows"}\n' | XDG_DATA_HOME="$work" XDG_STATE_HOME="$work/state" \
    COLLECTOR_BLE=sim "$invoke")
  end=$(date +%s.%N)
  [[ "$answer" == '{"ok":true'* ]] || { echo "the runner answered ${answer:0:200}" >&2; exit 1; }
  awk -v b="$begin" -v e="$end" 'BEGIN {printf "%.2f", e - b}'
}
sqlite3 "$folder/collector.db" 'SELECT count(*) FROM pelmora_device_samples' >/dev/null
for round in $(seq "$rounds"); do
  sqlite3 "$folder/collector.db" "DELETE FROM pelmora_app_meta WHERE key = 'samples_clamped_through_id'"
  first=$(start)
  later=$(start)
  echo "round $round: first start ${first} s, later start ${later} s, load average $(cut -d' ' -f1 /proc/loadavg)"
done
