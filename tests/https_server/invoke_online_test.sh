#!/usr/bin/env bash
# The update commands through collector-invoke against the local HTTPS server, at the product's
# own update address: the check answers the record, the download prints its progress events and
# the path, and the saved bytes are the served ones, executable for their owner; the check again
# through the server's proxy, then refused by it; the downloaded file's start refused.
set -euo pipefail
invoke="$1" server="$2" host="$3"
root="$(mktemp -d)"
mkdir "$root/server"
/usr/bin/python3 "$server" "$root/server" "$host" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for _ in $(seq 1200); do [ -f "$root/server/ports.json" ] && break; sleep 0.05; done
[ -f "$root/server/ports.json" ] || fail "the test server did not start"
port="$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["trusted"])' "$root/server/ports.json")"

head -c 300000 /dev/urandom >"$root/body.bin"
/usr/bin/python3 - "$root" "$host" <<'PY'
import base64, json, os, sys
root, host = sys.argv[1], sys.argv[2]
body = open(os.path.join(root, "body.bin"), "rb").read()
record = {"version": "0.2.0", "notesEn": "faster", "downloadUrl": "https://%s/dl/setup.exe" % host}
routes = {
    "/v1/update/config": {"body": json.dumps(record)},
    "/dl/setup.exe": {"body_b64": base64.b64encode(body).decode(), "chunk_size": 65536, "delay_ms": 10},
}
with open(os.path.join(root, "server", "routes.json.tmp"), "w") as f:
    json.dump(routes, f)
os.replace(os.path.join(root, "server", "routes.json.tmp"), os.path.join(root, "server", "routes.json"))
PY

export XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
umask 022
out="$(printf '{"cmd":"fetch_remote_update_config"}\n{"cmd":"download_update_installer","args":{"url":" https://%s/dl/setup.exe?x=1 "}}\n' "$host" |
  "$invoke" "--https-ca-file=$root/server/test-root.pem" "--https-connect-to=$host:443:127.0.0.1:$port")"

/usr/bin/python3 - "$root" "$host" "$out" <<'PY' || fail "unexpected output: $out"
import json, sys
root, host, out = sys.argv[1], sys.argv[2], sys.argv[3]
lines = [json.loads(l) for l in out.splitlines()]
# Both commands are asynchronous: their answers come in whichever order their tasks end.
answers = sorted((l for l in lines if "ok" in l), key=lambda a: not isinstance(a.get("value"), dict))
events = [l["payload"] for l in lines if l.get("event") == "update-download-progress"]
expected = {"version": "0.2.0", "updated": None, "notes": None, "notesZh": None, "notesEn": "faster",
            "downloadUrl": "https://%s/dl/setup.exe" % host, "downloadUrlWindows": None,
            "downloadUrlMacos": None, "forceUpdate": False}
assert answers[0] == {"ok": True, "value": expected}, answers[0]
assert list(answers[0]["value"]) == list(expected), "key order"
path = root + "/state/com.ravelkit.kestrova/setup.exe"
assert answers[1] == {"ok": True, "value": path}, answers[1]
assert events[0] == {"received": 0, "total": 300000, "percent": 0}, events[0]
assert events[-1] == {"received": 300000, "total": 300000, "percent": 100}, events[-1]
assert len(events) >= 4, events
assert open(path, "rb").read() == open(root + "/body.bin", "rb").read(), "saved bytes differ"
PY
[ "$(stat -c %a "$root/state/com.ravelkit.kestrova/setup.exe")" = 744 ] || fail "the installer is not executable for its owner"

# Behind a proxy, as the proxy variables name it: with the CA file alone they count, so the
# requests go through the server's tunnelling proxy, which joins them to the same routes.
proxy_port="$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["proxy"])' "$root/server/ports.json")"
config='{"cmd":"fetch_remote_update_config"}'
via_proxy() { printf '%s\n' "$config" | https_proxy="http://127.0.0.1:$proxy_port" no_proxy= "$invoke" "--https-ca-file=$root/server/test-root.pem"; }
out="$(via_proxy)"
case "$out" in *'"ok":true'*'"version":"0.2.0"'*) ;; *) fail "through the proxy: $out" ;; esac
grep -q '"listener": "proxy", "method": "CONNECT", "path": "'"$host"':443"' "$root/server/requests.jsonl" || fail "no tunnel was asked for"
/usr/bin/python3 - "$root/server" <<'PY'
import json, os, sys
d = sys.argv[1]
routes = json.load(open(os.path.join(d, "routes.json")))
routes["CONNECT"] = {"status": 407, "headers": [["Proxy-Authenticate", "Basic realm=\"corp\""]]}
json.dump(routes, open(os.path.join(d, "routes.json.tmp"), "w"))
os.replace(os.path.join(d, "routes.json.tmp"), os.path.join(d, "routes.json"))
PY
out="$(via_proxy)"
[ "$out" = '{"ok":false,"error":"request failed: proxy refused the connection (407 Proxy Authentication Required) for url (https://'"$host"'/v1/update/config)"}' ] ||
  fail "refused by the proxy: $out"

# Starting the download: the check refuses these bytes (no Windows program), names the path, and
# the command lane answers what was sent behind it; no private copy is left.
path="$root/state/com.ravelkit.kestrova/setup.exe"
out="$(printf '{"cmd":"launch_update_installer","args":{"path":"%s"}}\n{"cmd":"get_log_enabled"}\n' "$path" | "$invoke")"
case "$out" in *'"error":"installer signature check failed for '"$path"': not a Windows executable"'*) ;; *) fail "launch: $out" ;; esac
case "$out" in *'{"ok":true,"value":true}'*) ;; *) fail "the lane did not answer: $out" ;; esac
! ls -a "$root/state/com.ravelkit.kestrova" | grep -q '^\.installer-' || fail "a private file was left behind"
echo "ok"
