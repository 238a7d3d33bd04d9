#!/usr/bin/python3
"""The layering check: every include of a file in src/ must follow an edge of the table below.

The table is the picture of the core's architecture, its rows in the layer order of the shared
architecture notes: a folder may include itself and the folders its row names, nothing above it.
Tests beside the code (`*_test.cpp` and the test support files) may include anything, as the
programs in desktop/, tools/, bench/ and tests/ may. A folder the table does not know fails the
check too, so a new folder is placed in the picture when it is made.

Both forms count: `#include "shell/app.h"` and `#include <shell/app.h>` reach the same file, since
src/ is on the include path. An angle-bracket include is the project's when the file (or the
template a build makes it from) is in src/; otherwise it is a system or library header
(`<net/if.h>`, `<asio/...>`) and not checked.

    scripts/check_layers.py [SRC_DIR]     check SRC_DIR (default: src/ beside this script)
    scripts/check_layers.py --self-test   check that a planted upward include is caught

Prints one line per forbidden include (file:line: the edge and the include) and exits 1 when
there is any; exits 0 and prints a one-line summary otherwise.
"""

import pathlib
import re
import sys
import tempfile

ANYTHING = None

# (folder, the folders it may include besides itself). "*" rows take every folder listed above
# them. Keep the order of the architecture notes: a row only names rows above it.
LAYERS = [
    ("common", []),
    ("ports", ["common"]),
    ("app_log", ["common", "ports"]),
    ("net", ["common", "ports"]),
    ("ble/central", ["common", "ports"]),
    ("db", ["common", "ports"]),
    ("demo_db", ["db", "common", "ports"]),
    ("ble", ["ble/central", "common", "ports"]),
    ("app_update", ["net", "common", "ports"]),
    ("shop_product", ["net", "common", "ports"]),
    ("platform", ["ports", "common"]),
    ("shell", "*"),
    ("desktop", ANYTHING),
    ("main.cpp", ANYTHING),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*("([^"]+)"|<([^>]+)>)')
SOURCE_SUFFIXES = (".h", ".cpp", ".h.in", ".cpp.in")
TEST_FILE = re.compile(r"(_test\.cpp|test_support\.(h|cpp)|_test_support\.h)$")


def allowed_edges():
    edges = {}
    above = []
    for folder, may_include in LAYERS:
        if may_include == "*":
            edges[folder] = set(above)
        elif may_include is ANYTHING:
            edges[folder] = ANYTHING
        else:
            unknown = [f for f in may_include if f not in above]
            if unknown:
                raise SystemExit(f"layer table: {folder} names {unknown}, which are not above it")
            edges[folder] = set(may_include)
        above.append(folder)
    return edges


def folder_of(relative_path, folders):
    """The longest table folder that holds `relative_path` ("ble/central/sim/x.h" -> "ble/central")."""
    best = None
    for folder in folders:
        if relative_path == folder or relative_path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def project_include(line, src_dir):
    """The path and the include as written, for an include of a file in src/; None otherwise."""
    match = INCLUDE.match(line)
    if not match:
        return None
    if match.group(2) is not None:
        return match.group(2), match.group(1)
    path = match.group(3)
    # The compiler looks in src/ before the system folders, so a file there is the one included.
    if (src_dir / path).is_file() or (src_dir / (path + ".in")).is_file():
        return path, match.group(1)
    return None


def check(src_dir):
    src_dir = pathlib.Path(src_dir)
    edges = allowed_edges()
    folders = list(edges)
    problems = []
    checked = 0
    for path in sorted(src_dir.rglob("*")):
        if not path.is_file() or not path.name.endswith(SOURCE_SUFFIXES):
            continue
        relative = path.relative_to(src_dir).as_posix()
        source = folder_of(relative, folders)
        if source is None:
            problems.append(f"{relative}: folder not in the layer table (scripts/check_layers.py)")
            continue
        if edges[source] is ANYTHING or TEST_FILE.search(path.name):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            include = project_include(line, src_dir)
            if include is None:
                continue
            included, written = include
            checked += 1
            target = folder_of(included, folders)
            if target == source or (target is not None and target in edges[source]):
                continue
            shown = target if target is not None else included.split("/")[0] + " (not in the table)"
            problems.append(f"{relative}:{number}: {source} may not include {shown}: #include {written}")
    return problems, checked


def self_test():
    """A clean tree passes; each planted upward or unknown include is reported with its line."""
    cases = {
        "common/text.h": ('#include "common/result.h"\n', None),
        "ble/scan.h": ('#include "ble/central/central.h"\n#include "ports/event_sink.h"\n', None),
        "shell/app.h": ('#include "ble/scan.h"\n#include "platform/x.h"\n', None),
        "ble/scan_test.cpp": ('#include "shell/app.h"\n', None),  # a test may include anything
        "ble/central/sim/counter.cpp": ('\n#include "ble/texts.h"\n', "ble/central may not include ble"),
        "db/csv_export.h": ('#include "platform/save_dialog.h"\n', "db may not include platform"),
        "common/json.h": ('#  include "db/state.h"\n', "common may not include db"),
        "app_update/exit_app.h": ('#include "shell/app.h"\n', "app_update may not include shell"),
        # Angle brackets reach the same files; headers that are not in the tree are the system's.
        "db/profiles.h": ("#include <string>\n#include <shell/app.h>\n", "db may not include shell: #include <shell/app.h>"),
        "net/http.h": ("#include <net/if.h>\n#include <asio/ip/tcp.hpp>\n#include <common/text.h>\n", None),
        "common/clock.h": ("#include<net/http.h>\n", "common may not include net"),
        "platform/window.h": ("#include <app_update/settings.h>\n", "platform may not include app_update"),
        "app_update/settings.h.in": ("", None),
        "ble/trace.h": ('#include "fixtures/x.h"\n', "ble may not include fixtures (not in the table)"),
        "newfolder/x.h": ("", "folder not in the layer table"),
    }
    with tempfile.TemporaryDirectory() as root:
        for relative, (text, _) in cases.items():
            path = pathlib.Path(root, relative)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        problems, _ = check(root)
    failures = []
    for relative, (_, expected) in cases.items():
        mine = [p for p in problems if p.startswith(relative + ":")]
        if expected is None and mine:
            failures.append(f"{relative}: reported though allowed: {mine}")
        if expected is not None and not any(expected in p for p in mine):
            failures.append(f"{relative}: expected '{expected}', got {mine}")
    line = [p for p in problems if p.startswith("ble/central/sim/counter.cpp:")]
    if line and not line[0].startswith("ble/central/sim/counter.cpp:2:"):
        failures.append(f"wrong line number: {line[0]}")
    for failure in failures:
        print(failure)
    print(f"layering check self-test: {len(cases)} cases, {len(failures)} failed")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    src_dir = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    problems, checked = check(src_dir)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layering check: {len(problems)} forbidden include(s); the table is in scripts/check_layers.py")
        return 1
    print(f"layering check: {checked} includes outside tests follow the layer table")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
