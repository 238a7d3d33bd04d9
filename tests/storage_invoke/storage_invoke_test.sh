#!/usr/bin/env bash
# The live database through collector-invoke: a full disk never makes a command answer success
# without storing, nor a read answer an empty history; room again means stored again, in the same
# run. Four processes appending at once all get their rows in.
set -euo pipefail
invoke="$1"
root="$(mktemp -d -p "${TMPDIR:-/tmp}" storage-invoke.XXXXXX)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# sample DEVICE: one append line.
sample() {
  printf '{"cmd":"append_device_samples","args":{"samples":[{"deviceId":"%s","incremental":1,"todayCount":1,"synced":true,"speed":1,"recordedAt":"2024-03-01 10:00:00"}]}}\n' "$1"
}
ok='{"ok":true,"value":null}'

# Four runners, each appending 250 samples one call at a time, into one database. Each waits for
# the others' transactions; none is refused for a transaction that began to read before it wrote.
# On a shared memory file system where there is one: on a disk that every build of a busy machine
# syncs to, a runner can lose the lock to the other three for longer than the busy time-out.
shared="$root"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then shared="$(mktemp -d -p /dev/shm storage-invoke.XXXXXX)"; fi
trap 'rm -rf "$root" "$shared"' EXIT
export XDG_DATA_HOME="$shared/contention/data" XDG_STATE_HOME="$shared/contention/state"
[ "$(sample warmup | "$invoke")" = "$ok" ] || fail "first sample"
for p in 1 2 3 4; do
  (for _ in $(seq 250); do sample "p$p"; done | "$invoke" > "$shared/answers-$p") &
done
wait
for p in 1 2 3 4; do
  refused="$(grep -v "^$ok\$" "$shared/answers-$p" | sort | uniq -c || true)"
  [ -z "$refused" ] || fail "runner $p: $refused"
done
count="$(sqlite3 "$XDG_DATA_HOME/com.ravelkit.kestrova/collector.db" 'SELECT count(*) FROM pelmora_device_samples')"
[ "$count" = 1001 ] || fail "$count samples stored of 1001"
echo "ok: four runners appending at once"

if ! unshare -m true 2>/dev/null; then
  echo "skipped: the full-disk cases need a mount namespace"
  exit 0
fi

# The full-disk cases, in a mount namespace of their own: a 2 MB tmpfs holds the data folder.
export -f fail sample
unshare -m bash -s "$invoke" "$root" <<'INNER'
set -euo pipefail
invoke="$1"
root="$2"
disk="$root/disk"
mkdir -p "$disk"
mount -t tmpfs -o size=2m tmpfs "$disk"
export XDG_DATA_HOME="$disk/data" XDG_STATE_HOME="$root/state"
app="$disk/data/com.ravelkit.kestrova"
fill() { head -c 4M /dev/zero > "$disk/filler" 2>/dev/null || true; }
free() { rm -f "$disk/filler"; }
table='{"cmd":"get_device_table_rows"}'
ok='{"ok":true,"value":null}'
full='database or disk is full'
why="数据库文件 collector.db 无法使用（$full）"

# expect WHAT LINE ANSWER: sends LINE to the running runner; its answer must be ANSWER, or hold
# ANSWER when that starts with "~".
expect() {
  printf '%s\n' "$2" >&"${RUNNER[1]}"
  local answer
  IFS= read -r -t 60 answer <&"${RUNNER[0]}" || fail "$1: no answer"
  if [[ "$3" == "~"* ]]; then
    [[ "$answer" == *"${3:1}"* ]] || fail "$1: $answer"
  else
    [ "$answer" = "$3" ] || fail "$1: $answer"
  fi
}
finish() {
  exec {RUNNER[1]}>&-
  wait
}

# A fresh profile on a full disk: the tables cannot be created; nothing is answered as stored or
# read, until there is room again, and then the same run stores in the file.
mkdir -p "$app"
fill
coproc RUNNER { "$invoke" 2>"$root/stderr"; }
expect "fresh, full: append" "$(sample AA)" "{\"ok\":false,\"error\":\"数据未保存：$why\"}"
expect "fresh, full: table" "$table" "{\"ok\":false,\"error\":\"无法读取数据：$why\"}"
free
expect "fresh, room again: append" "$(sample AA)" "$ok"
expect "fresh, room again: table" "$table" '~"id":"AA"'
finish
grep -q "collector.db cannot be used ($full)" "$root/stderr" || fail "the start did not say why: $(cat "$root/stderr")"
echo "ok: a fresh profile on a full disk"

# A full disk at a start after new samples: the file with its history serves; appends answer the
# disk's error until there is room, then store again.
fill
coproc RUNNER { "$invoke" 2>"$root/stderr"; }
expect "full at start: table" "$table" '~"id":"AA"'
expect "full at start: append" "$(sample BB)" "{\"ok\":false,\"error\":\"$full\"}"
free
expect "full at start, room again: append" "$(sample BB)" "$ok"
finish
! grep -q '^collector.db cannot be used' "$root/stderr" || fail "full at start fell back: $(cat "$root/stderr")"
[ "$(sqlite3 "$app/collector.db" 'SELECT group_concat(device_id) FROM pelmora_device_samples')" = AA,BB ] ||
  fail "the file holds $(sqlite3 "$app/collector.db" 'SELECT group_concat(device_id) FROM pelmora_device_samples')"
echo "ok: a full disk at start"

# A database copy onto the full disk fails with the disk's error and leaves nothing there.
mkdir -p "$disk/out"
fill
out="$(printf '{"cmd":"export_live_database_save_as"}\n' | COLLECTOR_INVOKE_SAVE_PATH="$disk/out/copy.db" "$invoke")"
free
[ "$out" = "{\"ok\":false,\"error\":\"$full\"}" ] || fail "copy onto a full disk: $out"
[ -z "$(ls -A "$disk/out")" ] || fail "the failed copy left $(ls -A "$disk/out")"
echo "ok: a copy onto a full disk"
INNER
