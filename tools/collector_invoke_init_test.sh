#!/usr/bin/env bash
# Checks the device initialisation and the three device commands through collector-invoke on the
# simulated adapter: a scan makes both counters of the two-counter world ready (the named one's
# name is stored), then the clock, LED and rename commands answer on the same run; a counter that
# takes the LED request but never answers it makes the flash a success with an empty reply.
set -euo pipefail
invoke="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
db="$root/data/com.ravelkit.kestrova/collector.db"

fail() { echo "FAIL: $*" >&2; exit 1; }
has() { grep -qF -- "$1" <<<"$out" || fail "missing $1 in: $out"; }
line_of() { printf '%s\n' "$out" | grep -nF -- "$1" | head -1 | cut -d: -f1; }
profile_name() { sqlite3 "$db" "SELECT name FROM pelmora_device_profiles WHERE device_id = '$1'"; }

a='C4:7F:0E:11:22:01'  # stores the name "Wheel A"
b='C4:7F:0E:11:22:02'  # holds no name

# The scan runs for a while; the initialisation of both counters is over well before the query.
out="$(printf '%s\n' '{"cmd":"ble_start_scan"}' '{"sleep_ms":8000}' '{"cmd":"ble_get_connection_metrics"}' \
  "{\"cmd\":\"ble_sync_device_time\",\"args\":{\"deviceId\":\"$a\"}}" '{"sleep_ms":3000}' \
  "{\"cmd\":\"ble_flash_device_led\",\"args\":{\"deviceId\":\"$a\"}}" '{"sleep_ms":3000}' \
  "{\"cmd\":\"ble_set_device_name\",\"args\":{\"deviceId\":\"$b\",\"name\":\"Wheel B\"}}" '{"sleep_ms":3000}' \
  '{"cmd":"ble_stop_scan"}' '{"sleep_ms":700}' |
  COLLECTOR_SIM_WORLD="$source_dir/tests/sim/two-counters-world.json" "$invoke" --ble=sim)"

has "{\"event\":\"device-init-ready\",\"payload\":{\"deviceId\":\"$a\",\"name\":\"Wheel A\"}}"
has "{\"event\":\"device-init-ready\",\"payload\":{\"deviceId\":\"$b\",\"name\":\"\"}}"
has "{\"event\":\"device-name-updated\",\"payload\":{\"deviceId\":\"$a\",\"name\":\"Wheel A\"}}"
[ "$(line_of "\"device-init-ready\",\"payload\":{\"deviceId\":\"$a\"")" -lt \
  "$(line_of "\"device-name-updated\",\"payload\":{\"deviceId\":\"$a\"")" ] || fail "name update before init: $out"
has "\"trace\":\"init_timing\",\"id\":\"—\",\"localName\":null,\"rssi\":null,\"detail\":\"设备 $a 初始化完成，耗时 "
has "\"trace\":\"init_timing\",\"id\":\"—\",\"localName\":null,\"rssi\":null,\"detail\":\"$b init "
has '{"ok":true,"value":{"gattSampleCount":2,"initSampleCount":2,'
has '{"ok":true,"value":"校准时间成功（保持连接）"}'
has "{\"event\":\"flash-led-started\",\"payload\":{\"deviceId\":\"$a\"}}"
has '{"ok":true,"value":"闪灯完成：flashledOK"}'
has "{\"event\":\"device-name-updated\",\"payload\":{\"deviceId\":\"$b\",\"name\":\"Wheel B\"}}"
has "{\"event\":\"pelmora-device\",\"payload\":{\"id\":\"$b\",\"name\":\"Wheel B\","
[ "$(profile_name "$a")" = "Wheel A" ] || fail "the name read at initialisation is not stored: $(profile_name "$a")"
[ "$(profile_name "$b")" = "Wheel B" ] || fail "the new name is not stored: $(profile_name "$b")"
errors="$(printf '%s\n' "$out" | grep -c '^{"ok":false' || true)"
[ "$errors" = 0 ] || fail "a command failed: $out"

# A counter that takes the LED request and never answers: after the 20 s wait the flash counts as
# done, with an empty reply. The world makes the link's reply waits 40 times shorter (0.5 s).
cat >"$root/silent-world.json" <<EOF
{"replyWaitDivisor": 40,
 "counters": [{"address": "$a", "storedName": "Quiet", "advertiseEveryMs": 500,
               "unansweredRequests": ["@flashled/"]}]}
EOF
out="$(printf '%s\n' '{"cmd":"ble_start_scan"}' '{"sleep_ms":5000}' \
  "{\"cmd\":\"ble_flash_device_led\",\"args\":{\"deviceId\":\"$a\"}}" '{"sleep_ms":4000}' \
  '{"cmd":"ble_stop_scan"}' '{"sleep_ms":700}' | COLLECTOR_SIM_WORLD="$root/silent-world.json" "$invoke" --ble=sim)"
has "{\"event\":\"device-init-ready\",\"payload\":{\"deviceId\":\"$a\",\"name\":\"Quiet\"}}"
has "{\"event\":\"flash-led-started\",\"payload\":{\"deviceId\":\"$a\"}}"
has '{"ok":true,"value":""}'

echo "collector-invoke init: 2 passed, 0 failed"
