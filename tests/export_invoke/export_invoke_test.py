"""export_devices_save_as through collector-invoke on a generated database.

Each export is written where the scripted save path points; the expected file is computed here from
the database with the export's rules (byte-order mark, CR LF between lines and none after the last,
quoted cells, speeds with two decimals, hour keys, day bounds, the laps threshold), written out
independently of the core's statements.
"""

import json
import os
import sqlite3
import subprocess
import sys
import tempfile

INVOKE, MAKE_DATASET = sys.argv[1], sys.argv[2]
APP_ID = "com.ravelkit.kestrova"
TREND_HEADER = ["时间", "设备名称", "设备ID", "增量圈数", "当天圈数", "速度"]
MOTION_HEADER = ["设备名称", "设备ID", "开始时间", "结束时间", "圈数", "时长"]

passed = failed = 0


def check(name, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print(f"FAIL {name}: {detail}", file=sys.stderr)


def cell(text):
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def csv(header, rows):
    lines = [",".join(cell(c) for c in header)]
    lines += [",".join(cell(c) for c in row) for row in rows]
    return ("\ufeff" + "\r\n".join(lines)).encode("utf-8")


def speed(value):
    # Python rounds the exact binary value to two places, ties to even, as the export must.
    return format(value, ".2f")


def bounds(flt):
    if flt["kind"] == "single":
        return flt["date"] + " 00:00:00", flt["date"] + " 23:59:59"
    if flt["kind"] == "range":
        return flt["from"] + " 00:00:00", flt["to"] + " 23:59:59"
    return None


def expected(db, request):
    names = dict(db.execute("SELECT device_id, name FROM pelmora_device_profiles"))
    devices = request.get("deviceIds") or None
    limits = bounds(request["filter"])

    def wanted(device, time):
        in_range = limits is None or limits[0] <= time <= limits[1]
        return in_range and (devices is None or device in devices)

    if request.get("dataType") == "motion":
        threshold = max(request.get("minLaps") or 0, 0)
        events = [e for e in db.execute(
            "SELECT device_id, start_at, end_at, laps_sum, duration_sec FROM pelmora_motion_events WHERE closed = 1")
            if e[3] >= threshold and wanted(e[0], e[1])]
        events.sort(key=lambda e: (e[1].encode(), e[0].encode()))
        return csv(MOTION_HEADER, [[names.get(d, d), d, s, e, str(l), str(t)] for d, s, e, l, t in events])

    samples = [s for s in db.execute(
        "SELECT recorded_at, device_id, incremental, today_count, speed FROM pelmora_device_samples")
        if wanted(s[1], s[0])]
    if not request.get("mergeByHour"):
        samples.sort(key=lambda s: (s[0].encode(), s[1].encode()))
        return csv(TREND_HEADER, [[t, names.get(d, d), d, str(i), str(c), speed(v)] for t, d, i, c, v in samples])
    hours = {}
    for time, device, inc, count, _ in samples:
        key = (time[:13] + ":00:00", device)
        total, largest = hours.get(key, (0, None))
        hours[key] = (total + inc, count if largest is None else max(largest, count))
    rows = [[h, names.get(d, d), d, str(total), str(largest), speed(total / 60.0)]
            for (h, d), (total, largest) in sorted(hours.items(), key=lambda kv: (kv[0][0].encode(), kv[0][1].encode()))]
    return csv(TREND_HEADER, rows)


def export(root, request, target):
    env = dict(os.environ, XDG_DATA_HOME=f"{root}/data", XDG_STATE_HOME=f"{root}/state",
               COLLECTOR_INVOKE_SAVE_PATH=target)
    line = json.dumps({"cmd": "export_devices_save_as", "args": {"args": request}}) + "\n"
    out = subprocess.run([INVOKE], input=line.encode(), env=env, capture_output=True, check=True).stdout
    return json.loads(out.decode().splitlines()[0])


def main():
    with tempfile.TemporaryDirectory() as root:
        app = f"{root}/data/{APP_ID}"
        os.makedirs(app)
        database = f"{app}/collector.db"
        subprocess.run([MAKE_DATASET, database, "4", "3"], check=True)
        with sqlite3.connect(database) as db:
            # Names the CSV must quote: a comma, a double quote; one device without a profile.
            db.execute("UPDATE pelmora_device_profiles SET name = 'Wheel, left' WHERE device_id LIKE '%01'")
            db.execute("UPDATE pelmora_device_profiles SET name = 'The \"fast\" one' WHERE device_id LIKE '%02'")
            db.execute("DELETE FROM pelmora_device_profiles WHERE device_id LIKE '%03'")
        db = sqlite3.connect(database)
        ids = [row[0] for row in db.execute("SELECT DISTINCT device_id FROM pelmora_device_samples ORDER BY 1")]

        requests = {
            "detail-all": {"filter": {"kind": "all"}},
            "detail-day": {"filter": {"kind": "single", "date": "2024-01-02"}, "deviceIds": [ids[0], ids[1]]},
            "hourly-range": {"filter": {"kind": "range", "from": "2024-01-02", "to": "2024-01-03"},
                             "mergeByHour": True, "deviceIds": []},
            "motion-min": {"filter": {"kind": "all"}, "dataType": "motion", "minLaps": 100},
            "motion-day": {"filter": {"kind": "single", "date": "2024-01-01"}, "dataType": "motion",
                           "deviceIds": [ids[2]], "minLaps": None},
        }
        for name, request in requests.items():
            target = f"{root}/{name}.csv"
            answer = export(root, request, target)
            check(name + " answer", answer == {"ok": True, "value": target}, answer)
            if os.path.exists(target):
                with open(target, "rb") as f:
                    written = f.read()
                want = expected(db, request)
                check(name + " content", written == want,
                      f"{len(written)} bytes written, {len(want)} expected; first difference at "
                      f"{next((i for i, (a, b) in enumerate(zip(written, want)) if a != b), min(len(written), len(want)))}")
                check(name + " rows", written.count(b"\r\n") >= 1, "no data line")

        reversed_range = {"filter": {"kind": "range", "from": "2024-01-03", "to": "2024-01-01"}}
        answer = export(root, reversed_range, f"{root}/reversed.csv")
        check("reversed range", answer.get("ok") is False and "暂无明细记录" in answer.get("error", ""), answer)
        check("reversed range writes nothing", not os.path.exists(f"{root}/reversed.csv"))
        answer = export(root, {"filter": {"kind": "all"}}, f"{root}/missing/out.csv")
        check("missing folder", answer == {"ok": False, "error": "No such file or directory (os error 2)"}, answer)
        answer = export(root, {"filter": {"kind": "all"}}, database)
        check("onto the database", answer.get("ok") is False and "不能覆盖正在使用的数据库文件" in answer.get("error", ""),
              answer)

    print(f"export_invoke: {passed} passed, {failed} failed")
    return 1 if failed else 0


sys.exit(main())
