#!/usr/bin/env bash
# Builds the whole manager and its unit and widget tests for Windows against the libraries of
# scripts/build-windows-prefix.sh, runs the unit and widget suites under wine (scripts/wine-env.sh),
# and checks that the program starts (--help prints and ends with 0). The integration suites need the
# Windows servers and are not run here. libsodium for the tests' key tool (tests/tools/wg_key_tool.cpp) is
# built once by scripts/build-windows-sodium.sh.
#   APPSERVER_WINDOWS_CACHE, WINDOWS_BUILD_DIR  see scripts/windows-build-env.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/windows-build-env.sh
require_windows_prefix
scripts/build-windows-sodium.sh
configure_windows_build
# What runs here: the program and the unit and widget suites with the tools they start. The integration
# suites would build for minutes only to wait for Windows servers.
mapfile -t targets < <(ninja -C "$BUILD_DIR" -t targets all |
    sed -nE 's/^(test_[a-z_]+_(unit|ui)): phony$/\1/p' | grep -v _autogen)
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target veltrane-appserver "${targets[@]}"

# Qt finds its plugins (platforms, styles, tls) through qt.conf beside each program.
GCC_RUNTIME=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
write_qt_conf() {
    printf '[Paths]\nPrefix = Z:%s\n' "$PREFIX" >"$1/qt.conf"
}
write_qt_conf "$BUILD_DIR"
write_qt_conf "$BUILD_DIR/tests"

source scripts/wine-env.sh
export WINEPATH="Z:$PREFIX/bin;Z:$GCC_RUNTIME;Z:/usr/x86_64-w64-mingw32/lib"

# wine hands the program no QT_* variable of Linux' environment; cmd sets it inside.
# A program whose process does not end (a thread that blocks the exit) fails after 15 minutes instead of
# holding the run; ending wine's server ends it and whatever it started.
run_in_wine() {
    local status=0
    timeout 900 wine cmd /c "set QT_QPA_PLATFORM=offscreen&& set APPSERVER_REQUIRE_RUNTIME=&& $*" || status=$?
    if [ "$status" -eq 124 ]; then
        echo "Nach 15 Minuten nicht beendet: $*" >&2
        wineserver -k || true
    fi
    return "$status"
}

status=0
help_text=$(run_in_wine "$(winepath -w "$BUILD_DIR/veltrane-appserver.exe")" --help) || {
    echo "veltrane-appserver.exe --help endete nicht mit 0" >&2
    status=1
}
if ! grep -q -- '--tray' <<<"$help_text"; then
    echo "veltrane-appserver.exe --help zeigt keinen Hilfetext" >&2
    status=1
fi

# Under wine a process start takes now and then longer than on Windows, and a busy machine adds to it:
# a suite that fails runs once more, only its failed tests if it named some, else whole (it ended without
# a word). What passes only the second time is named, so it stays visible.
for suite in "$BUILD_DIR"/tests/test_*_unit.exe "$BUILD_DIR"/tests/test_*_ui.exe; do
    echo "== $(basename "$suite")"
    output=$(mktemp)
    if ! run_in_wine "$(winepath -w "$suite")" --gtest_brief=1 2>&1 | tee "$output"; then
        failed=$(sed -nE 's/^\[  FAILED  \] ([A-Za-z0-9_/]+\.[A-Za-z0-9_/.]+).*/\1/p' "$output" | sort -u | paste -sd: -)
        echo "Zweiter Lauf unter wine: $(basename "$suite") ${failed:-(ganz)}"
        if run_in_wine "$(winepath -w "$suite")" ${failed:+"--gtest_filter=$failed"}; then
            echo "Unter wine erst im zweiten Lauf bestanden: $(basename "$suite") ${failed:-(ganz)}"
        else
            echo "Fehlgeschlagen unter wine: $(basename "$suite")" >&2
            status=1
        fi
    fi
    rm -f "$output"
done
wineserver --wait
exit $status
