#!/usr/bin/env bash
# Checks collector-invoke's line protocol and its folders: one answer line per call, folders from
# XDG_DATA_HOME and XDG_STATE_HOME, exit status 0 at end of input.
set -euo pipefail
invoke="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"

fail() { echo "FAIL: $*" >&2; exit 1; }

out="$(printf '{"cmd":"get_log_enabled"}\n{"cmd":"nope"}\n' | "$invoke")"
expected='{"ok":true,"value":true}
{"ok":false,"error":"Command nope not found"}'
[ "$out" = "$expected" ] || fail "unexpected answers: $out"

app="$root/data/com.ravelkit.kestrova"
[ -f "$app/collector.db" ] || fail "collector.db missing"
[ -f "$app/demo-collector.db" ] || fail "demo-collector.db missing"
grep -q '\] \[INFO\] application started v' "$root/state/com.ravelkit.kestrova/logs/"*.log || fail "no start line"

# Blank lines are skipped; every other line gets exactly one answer, in order: a sleep answers null
# once it is over, a bad line is answered, arguments may be left out.
out="$(printf '\n{"sleep_ms":5}\nnot json\n{"cmd":"hide_device_from_list","args":{}}\n' | "$invoke")"
expected='{"ok":true,"value":null}
{"ok":false,"error":"invalid request line: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: '"'"'no'"'"'"}
{"ok":false,"error":"invalid args `deviceId` for command `hide_device_from_list`: command hide_device_from_list missing required key deviceId"}'
[ "$out" = "$expected" ] || fail "unexpected answers: $out"

# Lines that used to get no answer, sleep for ever or crash the runner: a sleep that is no whole
# number of milliseconds or too long, a sleep beside a call, a key given twice, and arguments
# nested 60,000 deep (a recursive copy of them overflows the stack).
deep="$(head -c 60000 /dev/zero | tr '\0' '[')$(head -c 60000 /dev/zero | tr '\0' ']')"
out="$(printf '%s\n' '{"sleep_ms":"x"}' '{"sleep_ms":-1}' '{"sleep_ms":1.5}' '{"sleep_ms":9223372036854775807}' \
  '{"cmd":"get_log_enabled","sleep_ms":1}' \
  '{"cmd":"append_device_samples","args":{"samples":[{"deviceId":"a","deviceId":"b"}]}}' \
  "{\"cmd\":\"get_log_enabled\",\"args\":$deep}" '{"cmd":"get_log_enabled"}' | timeout 60 "$invoke")" ||
  fail "runner failed on hostile lines: $out"
bad_sleep='{"ok":false,"error":"invalid request line: \"sleep_ms\" must be a whole number from 0 to 600000"}'
expected="$bad_sleep
$bad_sleep
$bad_sleep
$bad_sleep
"'{"ok":false,"error":"invalid request line: a line holds \"cmd\" or \"sleep_ms\", not both"}
{"ok":false,"error":"invalid request line: duplicate field `deviceId`"}
{"ok":false,"error":"invalid request line: nesting deeper than 128 levels"}
{"ok":true,"value":true}'
[ "$out" = "$expected" ] || fail "unexpected answers: $out"

# Switching the log off and on writes both lines, in order, into today's file under XDG_STATE_HOME.
out="$(printf '{"cmd":"set_log_enabled","args":{"enabled":false}}\n{"cmd":"get_log_enabled"}\n{"cmd":"set_log_enabled","args":{"enabled":true}}\n' | "$invoke")"
expected='{"ok":true,"value":null}
{"ok":true,"value":false}
{"ok":true,"value":null}'
[ "$out" = "$expected" ] || fail "unexpected answers: $out"
log="$(cat "$root/state/com.ravelkit.kestrova/logs/"*.log)"
tail2="$(printf '%s\n' "$log" | tail -n 2 | sed 's/^\[[^]]*\] //')"
[ "$tail2" = "[INFO] logging disabled
[INFO] logging enabled" ] || fail "unexpected log: $log"
[ "$(cat "$app/log_enabled")" = "1" ] || fail "switch file not 1"

# A chart saved where the scripted dialog points.
out="$(printf '{"cmd":"save_chart_png_save_as","args":{"args":{"pngBase64":"QUJD","defaultFileName":"c.png"}}}\n' |
  COLLECTOR_INVOKE_SAVE_PATH="$root/c.png" "$invoke")"
[ "$out" = "{\"ok\":true,\"value\":\"$root/c.png\"}" ] || fail "unexpected answer: $out"
[ "$(cat "$root/c.png")" = "ABC" ] || fail "chart not written"

# The simulated adapter with two counters: probe, scan, device events and trace lines, stop. The
# script waits for the lines it needs (up to a minute each), however slow the machine is.
world="$(cd "$(dirname "$0")/.." && pwd)/tests/sim/two-counters-world.json"
mkfifo "$root/scan.in"
COLLECTOR_SIM_WORLD="$world" "$invoke" --ble=sim <"$root/scan.in" >"$root/scan.out" &
runner=$!
exec 3>"$root/scan.in"
send() { printf '%s\n' "$1" >&3; }
wait_for() {
  local tries=600
  until grep -qF -- "$1" "$root/scan.out"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "no line with $1 within a minute in: $(cat "$root/scan.out")"
    sleep 0.1
  done
}
send '{"cmd":"ble_check_adapter"}'
send '{"cmd":"ble_start_scan"}'
for line in '"trace":"adapter_info","id":"—","localName":null,"rssi":null,"detail":"hci0 (simulated adapter)"' \
  '"trace":"scan_start"' \
  '{"event":"pelmora-device","payload":{"id":"C4:7F:0E:11:22:01","name":"PelmoraCounter-2201","incremental":0,"todayCount":120,' \
  '{"event":"pelmora-device","payload":{"id":"C4:7F:0E:11:22:02","name":"PelmoraCounter-2202","incremental":0,"todayCount":0,' \
  '"trace":"mfg_data","id":"C4:7F:0E:11:22:02","localName":"PelmoraCounter-2202","rssi":-71,"detail":"Pelmora CID 0x07D7 | ' \
  '"detail":"mfg CID 0x004C (2 bytes, 非 Pelmora)"'; do
  wait_for "$line"
done
send '{"cmd":"ble_stop_scan"}'
wait_for '"trace":"scan_stop",'
exec 3>&-
wait "$runner" || fail "runner exit status $?"
out="$(cat "$root/scan.out")"
[ "$(printf '%s\n' "$out" | grep -c '^{"ok":true,"value":null}$')" = 3 ] || fail "three null answers expected: $out"
tail2="$(printf '%s\n' "$out" | grep -E '"trace":"scan_stop(_req)?"' | sed -E 's/.*"trace":"([a-z_]+)".*/\1/' | tr '\n' ' ')"
[ "$tail2" = "scan_stop_req scan_stop " ] || fail "stop request and loop end expected in order: $out"
grep -q '\] \[INFO\] BLE scan stop requested' "$root/state/com.ravelkit.kestrova/logs/"*.log || fail "no stop line"

# An unknown backend ends the start with a clear message.
if err="$(printf '' | "$invoke" --ble=radio 2>&1)"; then fail "--ble=radio was accepted"; fi
[ "$err" = "--ble must be bluez or sim" ] || fail "unexpected message: $err"

# exit_app ends the runner 250 ms later with status 0, while its input is still open.
mkfifo "$root/in"
started=$(date +%s%N)
"$invoke" < "$root/in" > "$root/exit.out" &
runner=$!
exec 3> "$root/in"
printf '{"cmd":"exit_app"}\n' >&3
status=0
wait "$runner" || status=$?
ended=$(date +%s%N)
exec 3>&-
[ "$status" = 0 ] || fail "exit_app: exit status $status"
[ $(( (ended - started) / 1000000 )) -ge 250 ] || fail "exit_app ended the runner before 250 ms"

echo "collector-invoke: 8 passed, 0 failed"
