#!/usr/bin/env bash
# Saves through collector-invoke: chart image, CSV export and database copy.
set -euo pipefail
invoke="$1"
root="$(mktemp -d -p "$PWD" save-invoke.XXXXXX)"
trap 'rm -rf "$root"' EXIT
export XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
app="$root/data/com.ravelkit.kestrova"
passed=0
skipped=()
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { passed=$((passed + 1)); }
# The cases that see the files through another mount need a mount namespace of their own.
mounts=false
if unshare -m mount --bind "$root" "$root" 2>/dev/null; then mounts=true; fi

chart='{"cmd":"save_chart_png_save_as","args":{"args":{"pngBase64":"QUJD","defaultFileName":"c.png"}}}'
csv='{"cmd":"export_devices_save_as","args":{"args":{"filter":{"kind":"all"}}}}'
copy='{"cmd":"export_live_database_save_as"}'
sample='{"cmd":"append_device_samples","args":{"samples":[{"deviceId":"a","incremental":3,"todayCount":3,"synced":true,"speed":1.5,"recordedAt":"2024-03-01 10:00:00"}]}}'
# save LINE PATH: the one answer of LINE with the save dialog choosing PATH.
save() { printf '%s\n' "$1" | COLLECTOR_INVOKE_SAVE_PATH="$2" "$invoke"; }
is_database() { [ "$(head -c 15 "$1")" = "SQLite format 3" ] || fail "$1 is no longer a database"; }

[ "$(printf '%s\n' "$sample" | "$invoke")" = '{"ok":true,"value":null}' ] || fail "sample not stored"
is_database "$app/collector.db"
is_database "$app/demo-collector.db"

# The application's own files, whatever spelling or link leads there, for every kind of save.
mkdir "$root/elsewhere"
ln -s "$app/demo-collector.db" "$root/elsewhere/link.png"
ln -s "$app" "$root/folder-link"
refused() {
  local line="$1" path="$2" out
  out="$(save "$line" "$path")"
  [ "$out" = "{\"ok\":false,\"error\":\"不能覆盖正在使用的数据库文件：$path\"}" ] || fail "save to $path: $out"
}
refused "$chart" "$app/../com.ravelkit.kestrova/collector.db"
refused "$chart" "$root/elsewhere/link.png"
refused "$chart" "$root/folder-link/log_enabled"
refused "$copy" "$app/demo-collector.db-journal"
refused "$copy" "$root/folder-link/./collector.db"
refused "$csv" "$app/adv_key"
refused "$csv" "$app/collector.db-wal"
is_database "$app/collector.db"
is_database "$app/demo-collector.db"
[ ! -e "$app/adv_key" ] && [ ! -e "$app/demo-collector.db-journal" ] || fail "an own file was created"
[ "$(printf '{"cmd":"get_live_chart_series"}\n' | "$invoke" | head -c 12)" = '{"ok":true,"' ] || fail "next start broken"
ok

# Through a bind-mounted view of the data folder, the side files that do not exist yet are the
# databases' own too: a file saved there would be taken for a crash's journal, or get WAL frames.
if $mounts; then
  mkdir "$root/view"
  names=(collector.db-journal collector.db-wal demo-collector.db-journal)
  out="$(unshare -m bash -c 'mount --bind "$1" "$2" || exit 1
    for name in "${@:7}"; do
      printf "%s\n%s\n%s\n" "$4" "$5" "$6" | COLLECTOR_INVOKE_SAVE_PATH="$2/$name" "$3"
    done' _ "$app" "$root/view" "$invoke" "$chart" "$csv" "$copy" "${names[@]}")" || fail "view: $out"
  expected=""
  for name in "${names[@]}"; do
    line="{\"ok\":false,\"error\":\"不能覆盖正在使用的数据库文件：$root/view/$name\"}"
    expected+="$line"$'\n'"$line"$'\n'"$line"$'\n'
  done
  [ "$out"$'\n' = "$expected" ] || fail "saves through the view: $out"
  for name in "${names[@]}"; do [ ! -e "$app/$name" ] || fail "$name was made through the view"; done
  [ "$(printf '%s\n' "$sample" | "$invoke")" = '{"ok":true,"value":null}' ] || fail "append after the view"
  ok
else
  skipped+=("the bind-mounted view of the data folder")
fi

# With collector.db a link to a database elsewhere in WAL mode, the side files beside that file
# are the live database's: its log holds the samples acknowledged since the last checkpoint.
mkdir -p "$root/real" "$root/linked/com.ravelkit.kestrova"
sqlite3 "$root/real/live.db" 'PRAGMA journal_mode=WAL;' >/dev/null
ln -s "$root/real/live.db" "$root/linked/com.ravelkit.kestrova/collector.db"
out="$(printf '%s\n%s\n%s\n' "$sample" "$chart" "$csv" |
  XDG_DATA_HOME="$root/linked" COLLECTOR_INVOKE_SAVE_PATH="$root/real/live.db-wal" "$invoke")"
refusal="{\"ok\":false,\"error\":\"不能覆盖正在使用的数据库文件：$root/real/live.db-wal\"}"
[ "$out" = "{\"ok\":true,\"value\":null}"$'\n'"$refusal"$'\n'"$refusal" ] || fail "saves onto the real -wal: $out"
[ "$(sqlite3 "$root/real/live.db" 'SELECT COUNT(*) FROM pelmora_device_samples;')" = 1 ] || fail "the sample was lost"
ok

# Today's log file is the log's own: a save over it would lose its lines, and the next line would
# go into the user's file.
logs="$root/state/com.ravelkit.kestrova/logs"
log="$(find "$logs" -name '*.log' | head -n 1)"
[ -n "$log" ] || fail "no log file under $logs"
before="$(cat "$log")"
out="$(save "$csv" "$log")"
[ "$out" = "{\"ok\":false,\"error\":\"不能覆盖正在使用的数据库文件：$log\"}" ] || fail "save over $log: $out"
[ "$(head -c ${#before} "$log")" = "$before" ] || fail "the log lost its lines"
ok

# New files get the permissions the umask allows, replaced ones keep theirs.
out="$(umask 027 && save "$chart" "$root/new.png")"
[ "$out" = "{\"ok\":true,\"value\":\"$root/new.png\"}" ] || fail "chart: $out"
[ "$(stat -c %a "$root/new.png")" = 640 ] || fail "mode $(stat -c %a "$root/new.png") under umask 027"
out="$(umask 002 && save "$csv" "$root/new.csv")"
[ "$(stat -c %a "$root/new.csv")" = 664 ] || fail "mode $(stat -c %a "$root/new.csv") under umask 002: $out"
chmod 600 "$root/new.csv"
out="$(umask 000 && save "$csv" "$root/new.csv")"
[ "$(stat -c %a "$root/new.csv")" = 600 ] || fail "a replaced file lost its mode: $out"
ok

# Past the file-size limit a save fails with the system's text; the process lives on.
big="$(head -c 12000 /dev/zero | base64 -w0)"
out="$( (ulimit -f 8 && printf '%s\n%s\n' \
  "{\"cmd\":\"save_chart_png_save_as\",\"args\":{\"args\":{\"pngBase64\":\"$big\",\"defaultFileName\":\"b.png\"}}}" \
  '{"cmd":"get_log_enabled"}' | COLLECTOR_INVOKE_SAVE_PATH="$root/big.png" "$invoke") )" || fail "runner died: $out"
[ "$out" = '{"ok":false,"error":"File too large (os error 27)"}
{"ok":true,"value":true}' ] || fail "under ulimit -f: $out"
[ ! -e "$root/big.png" ] || fail "half a file left"
# The database copy names the same cause and leaves neither its temporary file nor its journal.
mkdir "$root/copies"
out="$( (ulimit -f 8 && printf '%s\n' "$copy" | COLLECTOR_INVOKE_SAVE_PATH="$root/copies/big.db" "$invoke") )" ||
  fail "runner died: $out"
[ "$out" = '{"ok":false,"error":"File too large (os error 27)"}' ] || fail "copy under ulimit -f: $out"
[ -z "$(ls -A "$root/copies")" ] || fail "the copy left $(ls -A "$root/copies")"
ok

# The export needs room on the target's disk only, not in the temporary folder: /tmp is made
# read-only, while the test's own folder (which may lie under /tmp, as the runner may) stays
# reachable and writable.
if $mounts; then
  out="$(COLLECTOR_INVOKE_SAVE_PATH="$root/ro-tmp.csv" unshare -m bash -c '
    mount --bind "$1" "$1" && mount --rbind /tmp /tmp && mount -o remount,bind,ro /tmp || exit 1
    if : 2>/dev/null >"/tmp/.save-invoke-$$"; then echo "/tmp is still writable"; exit 1; fi
    printf "%s\n" "$2" | "$3"' _ "$root" "$csv" "$invoke")" || fail "read-only /tmp: $out"
  [ "$out" = "{\"ok\":true,\"value\":\"$root/ro-tmp.csv\"}" ] || fail "export with a read-only /tmp: $out"
  [ "$(head -c 3 "$root/ro-tmp.csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "export file wrong"
  ok
else
  skipped+=("the read-only /tmp")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped (no mount namespace): %s\n' "${skipped[@]}"
  echo "save_invoke: $passed passed, 0 failed, ${#skipped[@]} skipped"
  exit 77
fi
echo "save_invoke: $passed passed, 0 failed"
