#!/usr/bin/env bash
# Cross-builds the Qt-free Windows layer with its tests (tests/platform/windows) and runs them under wine
# (scripts/wine-env.sh).
#   WINDOWS_LAYER_BUILD_DIR  build folder (default build-windows-layer)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${WINDOWS_LAYER_BUILD_DIR:-build-windows-layer}
cmake -S tests/platform/windows -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

source scripts/wine-env.sh
status=0
wine "$BUILD_DIR/windows_layer_tests.exe" "$@" || status=$?
wineserver --wait
exit $status
