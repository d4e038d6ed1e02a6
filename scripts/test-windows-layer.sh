#!/usr/bin/env bash
# Cross-builds the Qt-free Windows layer with its tests (tests/platform/windows) and runs them under wine
# in a wine prefix of its own inside the build folder.
#   WINDOWS_LAYER_BUILD_DIR  build folder (default build-windows-layer)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${WINDOWS_LAYER_BUILD_DIR:-build-windows-layer}
cmake -S tests/platform/windows -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

export WINEPREFIX=$PWD/$BUILD_DIR/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko download prompts: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
fi
status=0
wine "$BUILD_DIR/windows_layer_tests.exe" "$@" || status=$?
wineserver --wait
exit $status
