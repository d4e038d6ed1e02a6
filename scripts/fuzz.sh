#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz against the parsers and generators that take outside input.
#   scripts/fuzz.sh                      every target for 20 s (what scripts/test.sh runs)
#   scripts/fuzz.sh --seconds 3600 caddyfile sql_quoting
#                                        a long local run of some targets
# Targets: ini_reader settings_files import_file caddyfile sql_quoting remote_answers. They are built
# with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize (BUILD_DIR overrides
# it). Each target starts from its seeds in tests/fuzz/corpus/<target> and keeps what it finds in
# $BUILD_DIR/fuzz-corpus/<target>, so later runs go on from there. A crash, a leak, undefined behaviour
# or a violated property ends the run with a non-zero exit code and leaves the input in
# $BUILD_DIR/fuzz-artifacts/<target>/; once it is fixed, copy that file into the seed folder so the test
# suite keeps it (ctest -L fuzz replays the seeds).
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=20
TARGETS=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --seconds) SECONDS_PER_TARGET="$2"; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) TARGETS+=("$1"); shift ;;
    esac
done
if [[ ${#TARGETS[@]} -eq 0 ]]; then
    TARGETS=(ini_reader settings_files import_file caddyfile sql_quoting remote_answers)
fi

BUILD_DIR=${BUILD_DIR:-build-sanitize}
JOBS=${FUZZ_JOBS:-$(nproc)}

if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DAPPSERVER_FUZZ=ON -DAPPSERVER_BUILD_BENCH=OFF
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${TARGETS[@]/#/fuzz_}"

run_target() {
    local target=$1
    local corpus="$BUILD_DIR/fuzz-corpus/$target" artifacts="$BUILD_DIR/fuzz-artifacts/$target"
    local log="$BUILD_DIR/fuzz-logs/$target.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    # New inputs go to the first folder; the seeds in the repository stay as they are.
    if "$BUILD_DIR/tests/fuzz/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
        local runs cov
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
        printf 'fuzz %-15s ok    %4ss  %9s inputs  coverage %5s  corpus %5s\n' "$target" \
            "$SECONDS_PER_TARGET" "${runs:-?}" "${cov:-?}" "$(ls "$corpus" | wc -l)"
    else
        printf 'fuzz %-15s FAILED, input kept in %s\n' "$target" "$artifacts/"
        grep -E -A12 'PROPERTY VIOLATED|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' \
            "$log" | head -40
        return 1
    fi
}

status_dir=$(mktemp -d)
trap 'rm -rf "$status_dir"' EXIT
for target in "${TARGETS[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $JOBS ]]; do
        wait -n || true
    done
    { run_target "$target" || touch "$status_dir/$target.failed"; } &
done
wait
if compgen -G "$status_dir/*.failed" >/dev/null; then
    exit 1
fi
