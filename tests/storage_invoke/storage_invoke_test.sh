#!/usr/bin/env bash
# The live database through collector-invoke, in three parts (the second argument):
#   runners   four processes appending at once all get their rows in;
#   readonly  a read-only collector.db or data folder (as a user the file system refuses): reads
#             show the history, writes say why nothing is stored, the start-up rebuild check holds
#             nothing, and the factory reset sets a read-only file aside for a new one;
#   disk      in a mount namespace: a full disk never makes a command answer success without
#             storing, nor a read answer an empty history, and room again means stored again in
#             the same run; a read-only disk shows the history and keeps the file.
# A part that cannot run here exits 77, which CTest shows as skipped.
set -euo pipefail
invoke="$1"
part="$2"
root="$(mktemp -d -p "${TMPDIR:-/tmp}" storage-invoke.XXXXXX)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "skipped: $*"; exit 77; }
# sample DEVICE: one append line.
sample() {
  printf '{"cmd":"append_device_samples","args":{"samples":[{"deviceId":"%s","incremental":1,"todayCount":1,"synced":true,"speed":1,"recordedAt":"2024-03-01 10:00:00"}]}}\n' "$1"
}
ok='{"ok":true,"value":null}'

if [ "$part" = runners ]; then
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
exit 0
fi

table='{"cmd":"get_device_table_rows"}'
check='{"cmd":"motion_backfill_check_needed"}'
clear='{"cmd":"clear_all_devices"}'
reset='{"cmd":"factory_reset_application"}'
nothing_due='{"ok":true,"value":{"initialized":false,"shouldRun":false}}'
export table check clear reset nothing_due ok

# answers FILE EXPECTED...: line by line, the answers in FILE must be the EXPECTED ones, or hold
# one when it starts with "~".
answers() {
  local file="$1"; shift
  local n=0 answer
  while IFS= read -r answer; do
    n=$((n + 1))
    [ $# -gt 0 ] || fail "line $n of $file: more answers than expected: $answer"
    if [[ "$1" == "~"* ]]; then
      [[ "$answer" == *"${1:1}"* ]] || fail "line $n of $file: $answer (expected it to hold ${1:1})"
    else
      [ "$answer" = "$1" ] || fail "line $n of $file: $answer (expected $1)"
    fi
    shift
  done < "$file"
  [ $# -eq 0 ] || fail "$file: $# answers missing"
}
export -f answers

if [ "$part" = readonly ]; then
  # As root the modes would not count: run as the unprivileged user nobody.
  as_user=()
  if [ "$(id -u)" = 0 ]; then
    command -v setpriv > /dev/null || skip "setpriv is missing; as root the read-only cases need it to drop privileges"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$root"
    "${as_user[@]}" test -x "$invoke" || skip "the user nobody cannot run $invoke"
  fi
  run() { "${as_user[@]}" env XDG_DATA_HOME="$1/data" XDG_STATE_HOME="$1/state" "$invoke" 2> "$1/stderr"; }
  # profile NAME: a profile of the user holding one sample of AA; prints its data folder.
  profile() {
    mkdir -p "$root/$1"
    [ -z "${as_user[*]}" ] || chown 65534:65534 "$root/$1"
    [ "$(sample AA | run "$root/$1")" = "$ok" ] || fail "$1: the first sample"
    echo "$root/$1/data/com.ravelkit.kestrova"
  }

  # A read-only collector.db: the history shows, nothing is stored, the reset sets the file aside
  # (as it was) and the run stores in a new one.
  app="$(profile file)"
  chmod 444 "$app/collector.db"
  why='数据库文件 collector.db 无法使用（attempt to write a readonly database）'
  { echo "$check"; echo "$table"; sample BB; echo "$clear"; echo "$reset"; sample CC; echo "$table"; } |
    run "$root/file" > "$root/file/answers"
  answers "$root/file/answers" "$nothing_due" '~"id":"AA"' "{\"ok\":false,\"error\":\"数据未保存：$why\"}" \
    "{\"ok\":false,\"error\":\"数据未保存：$why\"}" "$ok" "$ok" '~"id":"CC"'
  aside="$(ls "$app" | grep '^collector\.db\.unusable-')" || fail "no file was set aside: $(ls "$app")"
  [ "$(sqlite3 "$app/$aside" 'SELECT group_concat(device_id) FROM pelmora_device_samples')" = AA ] ||
    fail "the file set aside does not hold its history"
  [ "$(sqlite3 "$app/collector.db" 'SELECT group_concat(device_id) FROM pelmora_device_samples')" = CC ] ||
    fail "the new file holds $(sqlite3 "$app/collector.db" 'SELECT group_concat(device_id) FROM pelmora_device_samples')"
  echo "ok: a read-only collector.db"

  # A read-only data folder: the file opens, reads show the history; every write fails, with the
  # cause, as there is nowhere to put a journal; the reset cannot move the file, and says so.
  app="$(profile folder)"
  chmod 555 "$app"
  { echo "$check"; echo "$table"; sample BB; echo "$clear"; echo "$reset"; echo "$table"; } |
    run "$root/folder" > "$root/folder/answers"
  chmod 755 "$app"
  refused='{"ok":false,"error":"attempt to write a readonly database"}'
  answers "$root/folder/answers" "$nothing_due" '~"id":"AA"' "$refused" "$refused" "$refused" '~"id":"AA"'
  [ "$(ls "$app" | grep -c unusable)" = 0 ] || fail "something was set aside in a read-only folder"
  echo "ok: a read-only data folder"

  # A fresh profile whose data folder is read-only: no file can be made, nothing is set aside.
  mkdir -p "$root/fresh/data/com.ravelkit.kestrova"
  [ -z "${as_user[*]}" ] || chown -R 65534:65534 "$root/fresh"
  chmod 555 "$root/fresh/data/com.ravelkit.kestrova"
  why='数据库文件 collector.db 无法使用（unable to open database file）'
  { echo "$check"; echo "$table"; sample BB; echo "$reset"; } | run "$root/fresh" > "$root/fresh/answers"
  answers "$root/fresh/answers" "$nothing_due" "{\"ok\":false,\"error\":\"无法读取数据：$why\"}" \
    "{\"ok\":false,\"error\":\"数据未保存：$why\"}" "{\"ok\":false,\"error\":\"数据未保存：$why\"}"
  [ -z "$(ls -A "$root/fresh/data/com.ravelkit.kestrova")" ] || fail "the read-only folder changed"
  echo "ok: a fresh profile in a read-only data folder"
  exit 0
fi

[ "$part" = disk ] || fail "unknown part $part"
unshare -m true 2> /dev/null || skip "the full-disk cases need a mount namespace"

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
# The file is tried again at most every few seconds.
sleep 3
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

# A read-only disk: the history shows, nothing is stored, nothing holds the page, and the reset
# cannot set the file aside and says why.
mount -o remount,ro "$disk"
why='数据库文件 collector.db 无法使用（attempt to write a readonly database）'
{ echo "$check"; echo "$table"; sample CC; echo "$clear"; echo "$reset"; } | "$invoke" > "$root/answers" 2>/dev/null
answers "$root/answers" "$nothing_due" '~"id":"BB"' "{\"ok\":false,\"error\":\"数据未保存：$why\"}" \
  "{\"ok\":false,\"error\":\"数据未保存：$why\"}" \
  "{\"ok\":false,\"error\":\"数据未保存：$why，也无法将其移到一旁（Read-only file system (os error 30)）\"}"
[ "$(sqlite3 "$app/collector.db" 'SELECT group_concat(device_id) FROM pelmora_device_samples')" = AA,BB ] ||
  fail "the read-only disk's file changed"
echo "ok: a read-only disk"
INNER
