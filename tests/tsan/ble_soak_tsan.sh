#!/usr/bin/env bash
# Configures a ThreadSanitizer build of the project in $2 (kept between runs, so only what changed
# is compiled again), builds the BLE soak test there and runs it. Any race report fails the test.
set -euo pipefail
source_dir="$1"
build="$2"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" "${launcher[@]}" >/dev/null
started=$(date +%s)
cmake --build "$build" --target ble_soak_test -j"${COLLECTOR_TSAN_JOBS:-2}" >/dev/null
built=$(date +%s)
TSAN_OPTIONS="halt_on_error=1 abort_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/src/ble/ble_soak_test"
echo "ble_soak_tsan: build $((built - started)) s, run $(($(date +%s) - built)) s"
