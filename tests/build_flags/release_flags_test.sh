#!/usr/bin/env bash
# A user's or a packager's Release build must not stop at a compiler's warning: warnings are errors
# only when COLLECTOR_WERROR asks for it (./test and CI do).
set -euo pipefail
source_dir="$1"
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
! grep -q -- '-Werror' "$build/compile_commands.json" || fail "a Release build treats warnings as errors"
grep -q -- '-Wall -Wextra' "$build/compile_commands.json" || fail "warnings are no longer shown"
cmake -S "$source_dir" -B "$build" -DCOLLECTOR_WERROR=ON >/dev/null
grep -q -- '-Werror' "$build/compile_commands.json" || fail "COLLECTOR_WERROR=ON has no effect"
echo "release_flags: 1 passed, 0 failed"
