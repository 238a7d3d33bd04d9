#!/usr/bin/env bash
# Checks the GATT side of the BLE link through collector-invoke on the simulated adapter: the
# adapter probe during a scan leaves the scan running, the connection query, and the metrics.
set -euo pipefail
invoke="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
export COLLECTOR_SIM_WORLD="$(cd "$(dirname "$0")/.." && pwd)/tests/sim/two-counters-world.json"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Asynchronous commands answer in the order they finish: the answers are compared sorted.
answers() { printf '%s\n' "$out" | grep '^{"ok"' | LC_ALL=C sort || true; }
sorted() { printf '%s\n' "$1" | LC_ALL=C sort; }

# Before any scan the query refuses; an empty id is refused first. The metrics answer the zero
# record whatever the state.
out="$(printf '%s\n' '{"cmd":"ble_is_device_connected","args":{"deviceId":" "}}' \
  '{"cmd":"ble_is_device_connected","args":{"deviceId":"C4:7F:0E:11:22:01"}}' \
  '{"cmd":"ble_get_connection_metrics"}' | "$invoke" --ble=sim)"
expected='{"ok":false,"error":"设备 ID 不能为空"}
{"ok":false,"error":"尚未初始化蓝牙适配器。请先点击「开始采集」（保持运行），等设备出现在列表后再操作。"}
{"ok":true,"value":{"gattSampleCount":0,"initSampleCount":0,"avgResolveMs":0,"avgConnectMs":0,"avgDiscoverMs":0,"avgSetupMs":0,"avgGattTotalMs":0,"p95GattTotalMs":0,"avgInitTotalMs":null,"discoverSkipRatePct":0}}'
[ "$(answers)" = "$(sorted "$expected")" ] || fail "unexpected answers: $out"

# A scan, then the probe while it runs (as after a page reload): the scan's device events go on.
# By the time of the query (the id is used trimmed) the second counter has been let go: it was
# initialised without a name, so it is not the held device, and its link then stood idle for
# longer than the link keeps an idle link (3 s). The first was let go when the second's
# initialisation began.
out="$(printf '%s\n' '{"cmd":"ble_start_scan"}' '{"sleep_ms":1500}' '{"cmd":"ble_check_adapter"}' '{"sleep_ms":5000}' \
  '{"cmd":"ble_is_device_connected","args":{"deviceId":" C4:7F:0E:11:22:02 "}}' \
  '{"cmd":"ble_is_device_connected","args":{"deviceId":"c4:7f:0e:11:22:01"}}' \
  '{"cmd":"ble_stop_scan"}' '{"sleep_ms":700}' | "$invoke" --ble=sim)"
expected='{"ok":true,"value":null}
{"ok":true,"value":null}
{"ok":true,"value":null}
{"ok":true,"value":null}
{"ok":true,"value":false}
{"ok":true,"value":false}
{"ok":true,"value":null}
{"ok":true,"value":null}'
[ "$(answers)" = "$(sorted "$expected")" ] || fail "unexpected answers: $out"
released="$(printf '%s\n' "$out" | grep -c '"trace":"disconnected","id":"C4:7F:0E:11:22:02"' || true)"
[ "$released" -ge 1 ] || fail "the idle link of the second counter was not let go: $out"
# The lines after the probe's answer (the third answer line: the start's, the first sleep's, the probe's).
after_probe="$(printf '%s\n' "$out" | awk '/^\{"ok"/ { n++ } n >= 3')"
count="$(printf '%s\n' "$after_probe" | grep -c '^{"event":"pelmora-device","payload":{"id":"C4:7F:0E:11:22:01"' || true)"
[ "$count" -ge 2 ] || fail "device events stopped after the probe ($count): $out"
stops="$(printf '%s\n' "$out" | grep -c '"trace":"scan_stop"' || true)"
[ "$stops" = 1 ] || fail "the scan loop must end once, at the stop: $out"
stop_line="$(printf '%s\n' "$out" | grep -n '"trace":"scan_stop"' | cut -d: -f1)"
req_line="$(printf '%s\n' "$out" | grep -n '"trace":"scan_stop_req"' | cut -d: -f1)"
[ "$stop_line" -gt "$req_line" ] || fail "the loop ended before the stop request: $out"

echo "collector-invoke gatt: 2 passed, 0 failed"
