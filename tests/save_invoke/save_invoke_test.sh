#!/usr/bin/env bash
# Saves through collector-invoke: chart image, CSV export and database copy.
set -euo pipefail
invoke="$1"
# Not under /tmp: one case hides /tmp behind a read-only mount.
root="$(mktemp -d -p "$PWD" save-invoke.XXXXXX)"
trap 'rm -rf "$root"' EXIT
export XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
app="$root/data/com.ravelkit.kestrova"
passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { passed=$((passed + 1)); }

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

# The export needs room on the target's disk only, not in the temporary folder.
if unshare -m true 2>/dev/null; then
  out="$(COLLECTOR_INVOKE_SAVE_PATH="$root/ro-tmp.csv" unshare -m bash -c \
    'mount -t tmpfs -o ro tmpfs /tmp && printf "%s\n" "$1" | "$2"' _ "$csv" "$invoke")"
  [ "$out" = "{\"ok\":true,\"value\":\"$root/ro-tmp.csv\"}" ] || fail "export with a read-only /tmp: $out"
  [ "$(head -c 3 "$root/ro-tmp.csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "export file wrong"
  ok
else
  echo "skipped: the read-only /tmp case needs a mount namespace"
fi

echo "save_invoke: $passed passed, 0 failed"
