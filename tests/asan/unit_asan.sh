#!/usr/bin/env bash
# Configures an AddressSanitizer + UndefinedBehaviorSanitizer build of the project in $2 (kept
# between runs, so only what changed is compiled again), builds the target sanitizer_checks there
# (the unit test programs, collector-invoke and what its invoke tests start) and runs the tests
# labelled "unit" and "invoke" through CTest. Any sanitizer report fails its test.
set -euo pipefail
source_dir="$1"
build="$2"
jobs="${COLLECTOR_ASAN_JOBS:-4}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

# -O1 and line tables only: the reports name file and line, and the build costs less than a full
# debug build. Undefined behaviour stops the program like a memory fault does.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_C_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" "${launcher[@]}" >/dev/null
started=$(date +%s)
cmake --build "$build" --target sanitizer_checks -j"$jobs" >/dev/null
built=$(date +%s)
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=0 strict_init_order=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
status=0
(cd "$build" && ctest -L '^(unit|invoke)$' -j"$jobs" --output-on-failure) || status=$?
echo "unit_asan: build $((built - started)) s, run $(($(date +%s) - built)) s"
exit "$status"
