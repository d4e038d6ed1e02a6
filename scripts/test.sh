#!/usr/bin/env bash
# Installs what is missing, builds, provisions the runtime the integration tests copy, and runs every test;
# then builds the suite again with AddressSanitizer and UndefinedBehaviorSanitizer (clang-14) and runs the
# unit and widget tests there, the fuzz targets over their seeds, and a short fuzz run of each target.
# FUZZ_SECONDS (default 20) sets that run's length; scripts/fuzz.sh does long runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The Qt-free Windows sources compile with mingw-w64 on every run, before anything slow.
scripts/check-windows-sources.sh
# The Windows layer under wine: data protection, the shell start, the job object, ACLs, the port probe.
scripts/test-windows-layer.sh
# The whole program built for Windows with its unit and widget suites under wine, and its zip run in a
# fresh wine prefix, when the libraries of scripts/build-windows-prefix.sh are in their cache or come
# from the shared ready prefix (building them takes longer than a CI run may).
if (source scripts/windows-build-env.sh && unpack_shared_windows_prefix && windows_prefix_matches "$CACHE"); then
    scripts/test-windows-build.sh
    scripts/package-windows.sh
    scripts/test-windows-package.sh
else
    echo "Windows-Gesamtbau übersprungen: keine passenden Windows-Bibliotheken (scripts/build-windows-prefix.sh)."
fi

BUILD_DIR=${BUILD_DIR:-build}
SANITIZE_DIR=${SANITIZE_DIR:-build-sanitize}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
JOBS=$(nproc)
timings=()
step_started=0
begin() { step_started=$SECONDS; echo "=== $1"; }
finish() { timings+=("$(printf '%-44s %5d s' "$1" $((SECONDS - step_started)))"); }
# A CI log may show only its last lines: the failed tests are named again at the very end, with the
# end of what each printed.
failed_tests() {
    local failed="$1/Testing/Temporary/LastTestsFailed.log"
    [ -s "$failed" ] || return 0
    echo "=== Failed tests in $1"
    while IFS=: read -r _ name; do
        echo "--- $name (end of its output)"
        awk -v head="Testing: $name" '
            substr($0, length($0) - length(head) + 1) == head && /^[0-9]+\/[0-9]+ / {on = 1; n = 0; next}
            on && $0 == "<end of output>" {on = 0}
            on {line[n++] = $0}
            END {for (i = (n > 25 ? n - 25 : 0); i < n; i++) print line[i]}' \
            "$1/Testing/Temporary/LastTest.log"
    done <"$failed"
}
report() {
    failed_tests "$BUILD_DIR"
    failed_tests "$SANITIZE_DIR"
    echo "=== Durations ($JOBS cores)"
    printf '%s\n' "${timings[@]}"
}
trap report EXIT
rm -f "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log" "$SANITIZE_DIR/Testing/Temporary/LastTestsFailed.log"

begin "build"
# Warnings are errors here, as in CI.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPSERVER_WERROR=ON
cmake --build "$BUILD_DIR" --parallel "$JOBS"
finish "build"

# The integration tests copy this runtime into their temporary application folders.
scripts/provision-runtime.sh "$BUILD_DIR/runtime-template"
touch "$BUILD_DIR/runtime-template/.provisioned"

export QT_QPA_PLATFORM=offscreen
# Integration tests must fail, not skip, when a runtime binary is missing.
export APPSERVER_REQUIRE_RUNTIME=1

begin "tests"
status=0
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$JOBS" --timeout 900) || status=1
finish "tests"
echo "=== Figures of the fault tests"
grep -h '^\[ figures  \]' "$BUILD_DIR/Testing/Temporary/LastTest.log" || true

begin "soak run (3 minutes)"
# The manager under load and faults in namespaces of its own; a fixed seed gives every run the same
# sequence of faults (bench/soak.sh without --seed draws one).
bench/soak.sh --minutes 3 --seed 1 --build "$BUILD_DIR" || status=1
finish "soak run (3 minutes)"

begin "sanitizer build (ASan + UBSan, clang-14)"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$SANITIZE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DAPPSERVER_FUZZ=ON -DAPPSERVER_BUILD_BENCH=OFF
# Only what runs there: the unit and widget test programs with the program and helpers they start, and
# the fuzz targets.
mapfile -t sanitized_targets < <(ninja -C "$SANITIZE_DIR" -t targets all |
    sed -nE 's/^(test_[a-z]+_(unit|ui)|fuzz_[a-z_]+|fault_save_loop): phony$/\1/p' | grep -v _autogen)
sanitized_targets+=(veltrane-appserver)
cmake --build "$SANITIZE_DIR" --parallel "$JOBS" --target "${sanitized_targets[@]}"
finish "sanitizer build (ASan + UBSan, clang-14)"

begin "unit and widget tests, fuzz seeds under ASan + UBSan"
# Leak detection is asked for by name, whatever ASAN_OPTIONS the caller has; a test whose process leaks at
# its end fails. tests/lsan.supp suppresses the system libraries' own leaks.
lsan_suppressions="$(pwd)/tests/lsan.supp"
(cd "$SANITIZE_DIR" &&
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1" \
        LSAN_OPTIONS="suppressions=$lsan_suppressions:print_suppressions=0" \
        ctest -L '^(unit|ui|fuzz)$' --output-on-failure --parallel "$JOBS" --timeout 900) ||
    status=1
finish "unit and widget tests, fuzz seeds under ASan + UBSan"

begin "fuzz smoke runs"
BUILD_DIR="$SANITIZE_DIR" FUZZ_JOBS="$JOBS" scripts/fuzz.sh --seconds "$FUZZ_SECONDS" || status=1
finish "fuzz smoke runs (${FUZZ_SECONDS} s per target)"

exit $status
